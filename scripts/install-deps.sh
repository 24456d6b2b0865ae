#!/usr/bin/env bash
# Installs the Debian packages the project needs. Does nothing when all are present.
#   scripts/install-deps.sh run    what building and running the loader need
#                                  (scripts/run.sh): the compiler, CMake, Qt and
#                                  the libraries the default preset's configure step
#                                  looks for
#   scripts/install-deps.sh        that and everything the tests, the other builds
#                                  and the package check need (scripts/test.sh)
set -euo pipefail

# The default preset configures the tests and benchmarks along with the
# programs, so their libraries are needed to build at all.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # The window without a display: xvfb-run -a bash scripts/run.sh
  xvfb xauth
)
test_packages=(
  # The 32-bit build of the drivers runs its tests under qemu-user where the
  # kernel cannot run 32-bit programs; the fuzz run needs clang.
  g++-multilib gcc-multilib qemu-user
  clang libclang-rt-dev
  socat ser2net
  # The labgrid driver's test and the LAVA job's schema check.
  python3-labgrid python3-pytest lava-common
  # The package check.
  dpkg-dev file udev lintian
  # The window's font tests run under private font sets made of these.
  fonts-dejavu-core fonts-urw-base35 fonts-noto-mono fonts-droid-fallback
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
