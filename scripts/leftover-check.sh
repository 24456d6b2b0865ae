#!/usr/bin/env bash
# Finds the project's programs that a test run left running, among what that
# run started and nothing else: the same user's loader window, a simulator
# someone else uses or a second test run on the machine are none of its
# business.
#   scripts/leftover-check.sh marker
#       prints a marker for a new run; export it as VRX_TEST_RUN before the
#       run starts anything
#   scripts/leftover-check.sh check MARKER ROOT_PID
#       names every one of the project's programs still running that the run
#       started, ends it, exit 1
# A process belongs to the run when its environment holds VRX_TEST_RUN=MARKER
# (inherited through ctest, QProcess and a daemon's double fork alike) or when
# it descends from ROOT_PID (which also catches one started with a cleared
# environment while its parent still lives). A program counts by the name of
# its executable, run directly or under an emulator or a tool (qemu-i386 for
# the 32-bit tests, valgrind): any word of its command line whose base name
# is one of the project's programs.
set -euo pipefail
programs='vrx-board-sim|vrxload|VRX5520_Loader|x9rec|ser2net'

carries_marker() {
  local pid=$1 marker=$2
  # Another user's process cannot be read, and was not started by this run.
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "VRX_TEST_RUN=$marker"
}

# Every descendant of $1, one id a line, from one reading of the process table.
descendants() {
  ps -eo pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (pid in parent) {
        for (p = parent[pid]; p != "" && p > 1; p = parent[p])
          if (p == root) { print pid; break }
      }
    }'
}

# The run's programs that are alive (a zombie has ended; only its parent's
# wait is missing).
leftovers() {
  local marker=$1 root=$2 pid state args word
  local -A related=()
  for pid in $(descendants "$root"); do related[$pid]=1; done
  while read -r pid state args; do
    [ "$pid" = "$$" ] && continue
    [[ $state == Z* ]] && continue
    for word in $args; do
      if [[ "${word##*/}" =~ ^($programs)$ ]]; then
        if [ -n "${related[$pid]-}" ] || carries_marker "$pid" "$marker"; then
          echo "$pid $args"
        fi
        break
      fi
    done
  done < <(ps -eo pid=,stat=,args=)
}

mode=${1:?marker or check}
case "$mode" in
  marker) echo "$(date +%s%N).$$.$RANDOM" ;;
  check)
    marker=${2:?the marker of the run}
    root=${3:?the process id of the run}
    # A process ended at the very end of a test may still be on its way out:
    # give the stragglers a moment before naming them.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      left=$(leftovers "$marker" "$root")
      [ -z "$left" ] && exit 0
      sleep 0.2
    done
    echo "The tests left these programs running:" >&2
    echo "$left" | sed 's/^/  /' >&2
    echo "$left" | awk '{ print $1 }' | xargs -r kill 2>/dev/null || true
    exit 1 ;;
  *) echo "leftover-check.sh: unknown mode $mode" >&2; exit 2 ;;
esac
