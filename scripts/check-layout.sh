#!/usr/bin/env bash
# Checks the dependency rule between folders by the include lines of the
# deliverables' sources: ui -> app -> link -> port|files, cli -> app -> link,
# sim -> port, drivers/dos|ascii -> drivers/core -> abi, host -> abi, and
# inside cli its rooms main -> rack -> board -> plan -> output. A folder
# may include any folder below it, not only the next one. Includes are written
# from a root (loader/, drivers/, host/, or the top for abi/), so the first
# part of an include names the folder it reaches into. Tests, benchmarks and
# fuzz targets may use anything and are not checked.
# Prints each include that breaks the rule and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its files may include from (besides system headers).
allowed() {
  case "$1" in
    loader/port) echo "port" ;;
    loader/files) echo "files" ;;
    loader/link) echo "link port files" ;;
    loader/app) echo "app link port files" ;;
    loader/ui) echo "ui app link port files" ;;
    loader/cli) echo "cli/plan cli/board cli/rack cli/output app link port files" ;;
    loader/cli/rack) echo "cli/rack cli/board cli/plan cli/output app link port files" ;;
    loader/cli/board) echo "cli/board cli/plan cli/output app link port files" ;;
    loader/cli/plan) echo "cli/plan cli/output app link port files" ;;
    loader/cli/output) echo "cli/output app link port files" ;;
    loader/sim) echo "sim port" ;;
    abi) echo "abi" ;;
    drivers/core) echo "core abi" ;;
    drivers/dos) echo "dos core abi" ;;
    drivers/ascii) echo "ascii core abi" ;;
    host/app | host/runtime | host/x9rec) echo "app runtime x9rec abi" ;;
  esac
}

folders=(loader/port loader/files loader/link loader/app loader/ui loader/cli loader/cli/plan loader/cli/board
  loader/cli/rack loader/cli/output loader/sim abi
  drivers/core drivers/dos drivers/ascii host/app host/runtime host/x9rec)

broken=0
for folder in "${folders[@]}"; do
  read -r -a roots <<<"$(allowed "$folder")"
  while IFS=: read -r file line text; do
    included=${text#*\"}
    included=${included%%\"*}
    root=${included%%/*}
    # vrxload's rooms are folders of their own: main -> rack -> board -> plan -> output.
    if [ "$root" = cli ]; then
      rest=${included#cli/}
      root=cli/${rest%%/*}
    fi
    ok=0
    if [ "$root" = "$included" ]; then
      echo "$file:$line: \"$included\" is not written from a root"
    else
      for r in "${roots[@]}"; do [ "$root" = "$r" ] && ok=1; done
      [ $ok = 1 ] || echo "$file:$line: $folder may not include \"$included\""
    fi
    [ $ok = 1 ] || broken=1
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' \
    "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
done

if [ $broken = 1 ]; then
  echo "check-layout: includes break the dependency rule between folders (README, Layout)" >&2
  exit 1
fi
echo "check-layout: every include keeps to the dependency rule between folders"
