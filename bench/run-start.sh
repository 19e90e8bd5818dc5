#!/bin/sh
# A no-op start of the real program (launch to the platform's start) for installations of one,
# 2,000 and 20,000 files, cold and warm, against a plain loop that asks every file's size and times.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLARIN_BENCH_BUILD:-$("$root/scripts/windows-build" dir)}
"$root/scripts/wine-run" --host python3 "$root/bench/app/run_start_bench.py" "$build"
