#!/usr/bin/env bash
# Finds the project's programs that a test run left running.
#   scripts/leftover-check.sh snapshot FILE   records the ones running now
#   scripts/leftover-check.sh check FILE      names every one running now that
#                                             FILE does not hold, ends it, exit 1
# A program counts by the name of its executable, run directly or under an
# emulator or a tool (qemu-i386 for the 32-bit tests, valgrind): any word of
# its command line whose base name is one of the project's programs.
set -euo pipefail
programs='vrx-board-sim|vrxload|VRX5520_Loader|x9rec|ser2net'

running() {
  local pid args word
  while read -r pid args; do
    [ "$pid" = "$$" ] && continue
    for word in $args; do
      if [[ "${word##*/}" =~ ^($programs)$ ]]; then
        echo "$pid $args"
        break
      fi
    done
  done < <(ps -eo pid=,args=)
}

mode=${1:?snapshot or check}
file=${2:?a file}
case "$mode" in
  snapshot) running >"$file" ;;
  check)
    # A process ended at the very end of a test may still be on its way out:
    # give the stragglers a moment before naming them.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      left=$(running | awk -v before="$file" 'BEGIN { while ((getline line < before) > 0) { split(line, f, " "); old[f[1]] = 1 } } !($1 in old)')
      [ -z "$left" ] && exit 0
      sleep 0.2
    done
    echo "The tests left these programs running:" >&2
    echo "$left" | sed 's/^/  /' >&2
    echo "$left" | awk '{ print $1 }' | xargs -r kill 2>/dev/null || true
    exit 1 ;;
  *) echo "leftover-check.sh: unknown mode $mode" >&2; exit 2 ;;
esac
