#!/bin/sh
# The release switch under Wine: 2,000 changed files, one changed 256 MiB file, and that file in
# a folder on another volume (a link to /dev/shm), against the plain moves of the same files.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLARIN_BENCH_BUILD:-$("$root/scripts/windows-build" dir)}
"$root/scripts/wine-run" --host python3 "$root/tests/engine/other_volume.py" -- \
    wine "$build/bench/switch_bench.exe"
