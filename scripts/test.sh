#!/usr/bin/env bash
# Installs what is missing, builds every configuration the project tests and runs
# all tests. Exits non-zero on the first failure.
#   scripts/test.sh            every build the project tests (native, 32-bit drivers,
#                              ThreadSanitizer drivers, ASan+UBSan) and a short fuzz run
#   scripts/test.sh default    only the named presets
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase prints its wall time as it ends, and the run ends with all of them
# in one table, so a slow CI run shows where its time went.
phase_names=()
phase_secs=()
phase_start=$SECONDS
run_start=$SECONDS
phase_done() {
  local secs=$((SECONDS - phase_start))
  phase_names+=("$1")
  phase_secs+=("$secs")
  echo "--- $1: ${secs} s"
  phase_start=$SECONDS
}
phase_table() {
  [ ${#phase_names[@]} -gt 0 ] || return 0
  echo "=== time per phase (wall seconds) ==="
  local i
  for i in "${!phase_names[@]}"; do
    printf '%6d  %s\n' "${phase_secs[$i]}" "${phase_names[$i]}"
  done
  printf '%6d  %s\n' "$((SECONDS - run_start))" "total"
}

bash scripts/install-deps.sh
bash scripts/check-layout.sh
phase_done "deps"

# Every program a test starts ends with its test: the run fails naming any of
# the project's programs that it started and that still runs at its end. What
# it started carries the run's marker in its environment or descends from this
# shell; other programs of the same names on the machine are left alone.
VRX_TEST_RUN=$(bash scripts/leftover-check.sh marker)
export VRX_TEST_RUN
check_leftovers() {
  local status=$?
  phase_table
  bash scripts/leftover-check.sh check "$VRX_TEST_RUN" $$ || { [ "$status" -ne 0 ] || status=1; }
  exit "$status"
}
trap check_leftovers EXIT

presets=("$@")
fuzz=0
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default m32 tsan asan)
  fuzz=1
fi

jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  phase_done "${preset}: configure and build"
  echo "=== ${preset}: test ==="
  ctest --preset "$preset" -j "$jobs" --no-tests=ignore
  phase_done "${preset}: test"
  if [ "$preset" = default ] && [ "$(id -u)" -eq 0 ]; then
    echo "=== default: Debian package: build, install, start ==="
    bash scripts/package-check.sh build/default
    phase_done "default: Debian package"
  fi
done

if [ "$fuzz" = 1 ]; then
  echo "=== fuzz: every target for a short, fixed number of runs ==="
  bash scripts/fuzz.sh
  phase_done "fuzz: build and run"
fi
