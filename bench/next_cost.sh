#!/usr/bin/env bash
# What a Next and an Add of both plug-ins cost against the C library, at an
# exclusive open's defaults and with FILEBUFFERS=128: CPU time of whole
# processes over the same 100 MB file (fread of 100-byte records for the
# binary driver, std::getline for the text driver; runs taking turns,
# medians and ratios), OS reads, seeks and writes per MiB, and instructions
# per call under callgrind with the stages of a call; the same scan as a user
# runs it, x9rec's open 0x12, setfirst and scan, host and all; then appends (defaults,
# FILEBUFFERS=4 and 8: 2 and 4 KiB windows, 4 KiB being fwrite's buffer) against
# fwrite the same way, for the text driver both a short line in a 256-byte
# blank-padded record and an 86-byte record that is exactly its line. Instruction counts do not depend on the machine's
# load; steer by them. See bench/next_cost.py for the settings.
#   bench/next_cost.sh [BUILD_DIR]     (default: build/default)
#   X9_PLUGIN_DIR=OTHER_BUILD/bin bench/next_cost.sh   measures another build's plug-ins
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v valgrind >/dev/null; then
    apt-get install -y valgrind >/dev/null
fi
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake --preset default -DX9_BUILD_LOADER=OFF -S "$source_dir" >/dev/null
fi
cmake --build "$build_dir" -j2 --target next_cost_probe x9rec >/dev/null
probe=$build_dir/bench/next_cost_probe
[ -x "$probe" ] || probe=$(find "$build_dir" -name next_cost_probe -type f -perm -u+x | head -1)
x9rec=$build_dir/bin/x9rec

X9REC=$x9rec python3 "$source_dir/bench/next_cost.py" "$probe" "$source_dir/bench/next_cost_stages.py" "$work"
