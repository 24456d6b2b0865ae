#!/usr/bin/env bash
# Runs the shipped labgrid example (env.yaml, test_load.py) as a user would,
# through labgrid's pytest plugin, against a simulated board on a
# pseudo-terminal.
#   example-check.sh FOLDER VRX_BOARD_SIM VRXLOAD
set -euo pipefail
folder=$1 sim=$2 vrxload=$3
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$sim" --link "$work/board" > "$work/sim.out" 2>/dev/null &
sim_pid=$!
# The simulator prints its device once the link is there.
for _ in $(seq 1 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "example-check: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/sim.out" ] || { echo "example-check: the simulator did not start" >&2; exit 1; }
cd "$work"
PATH=$(dirname "$vrxload"):$PATH LG_VRX_PORT=$work/board PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q --lg-env "$folder/env.yaml" "$folder/test_load.py"
