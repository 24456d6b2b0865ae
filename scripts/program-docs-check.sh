#!/usr/bin/env bash
# Keeps each program's man page in step with the program: every option its
# --help names appears in the man page, and --version prints the program's
# name and the project version.
#   scripts/program-docs-check.sh VERSION NAME=PROGRAM=MAN_PAGE...
# MAN_PAGE is the page's roff source (before compression).
set -euo pipefail
version=$1
shift

failed=0
fail() { echo "program-docs-check: $*" >&2; failed=1; }

for entry in "$@"; do
  IFS='=' read -r name program page <<<"$entry"
  shown=$("$program" --version) || fail "$name --version failed"
  if [ "$shown" != "$name $version" ]; then
    fail "$name --version prints '$shown', not '$name $version'"
  fi
  # Options as --help writes them: "-h", "--help", "--port DEVICE", "--slot N=...".
  options=$("$program" --help | grep -oE '(^|[[:space:],|[])--?[a-zA-Z][a-zA-Z0-9-]*' |
    sed -E 's/^[[:space:],|[]//' | sort -u)
  [ -n "$options" ] || fail "$name --help names no option"
  # The page as a reader sees the words: roff's \- is a -, font changes vanish.
  text=$(sed -E 's/\\-/-/g; s/\\f[BIRP]//g' "$page")
  for option in $options; do
    if ! grep -qE -- "(^|[^a-zA-Z0-9-])${option}([^a-zA-Z0-9-]|$)" <<<"$text"; then
      fail "$(basename "$page") lacks $option, which $name --help names"
    fi
  done
done
exit $failed
