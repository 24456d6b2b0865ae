#!/usr/bin/env bash
# scripts/leftover-check.sh judges only what a test run started. Stand-ins of
# one of the project's program names (copies of sleep) run four ways: two the
# run started (a child, and a daemon that left it but carries its marker) and
# two it did not (one of someone else, one of another run). The check must
# name and end the first two and leave the other two running.
#   scripts/leftover-check-test.sh [LEFTOVER_CHECK]   default beside this script
set -uo pipefail
check=$(readlink -f "${1:-$(dirname "$0")/leftover-check.sh}")
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

program=$work/vrx-board-sim
cp "$(command -v sleep)" "$program"
marker=$(bash "$check" marker)
other=$(bash "$check" marker)
[ "$marker" != "$other" ] || fail "two runs got the same marker $marker"

# A stand-in that has left this shell's process tree (setsid -f forks and the
# parent exits), with the environment given; its id lands in the file named.
detached() {
  local pid_file=$1
  shift
  env -u VRX_TEST_RUN "$@" setsid -f sh -c 'echo $$ >"$0"; exec "$1" 300' "$pid_file" "$program" </dev/null >/dev/null 2>&1
  for _ in $(seq 100); do [ -s "$pid_file" ] && break; sleep 0.05; done
  cat "$pid_file"
}

# Started by the run: a child whose environment lost the marker, and a daemon
# that carries it.
env -u VRX_TEST_RUN "$program" 300 &
child=$!
daemon=$(detached "$work/daemon" VRX_TEST_RUN="$marker")
# Not started by the run: someone else's, and another run's.
foreign=$(detached "$work/foreign")
other_run=$(detached "$work/other" VRX_TEST_RUN="$other")
pids+=("$child" "$daemon" "$foreign" "$other_run")

alive() { [ -d "/proc/$1" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
for pid in "${pids[@]}"; do alive "$pid" || fail "stand-in $pid did not start"; done

bash "$check" check "$marker" $$ 2>"$work/report"
status=$?
[ "$status" -eq 1 ] || fail "the check answered $status with the run's programs left, not 1"
wait "$child" 2>/dev/null
for pid in "$child" "$daemon"; do
  grep -q "^  $pid " "$work/report" || fail "the report does not name $pid: $(cat "$work/report")"
done
for _ in $(seq 100); do alive "$daemon" || break; sleep 0.05; done
alive "$daemon" && fail "the run's detached program $daemon still runs"
for pid in "$foreign" "$other_run"; do
  grep -q "^  $pid " "$work/report" && fail "the report names $pid, which the run did not start"
  alive "$pid" || fail "the check ended $pid, which the run did not start"
done

# With the run's own programs gone, the others do not fail it.
bash "$check" check "$marker" $$ 2>"$work/report" || fail "the check fails on programs the run did not start: $(cat "$work/report")"

[ "$failed" -eq 0 ] && echo "leftover-check: judges and ends only what the run started"
exit "$failed"
