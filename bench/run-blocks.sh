#!/bin/sh
# Block deltas: an update of a changed 256 MiB file and of new 64 MiB files (text-like,
# incompressible) from a loopback nginx, bytes on the wire and time beside zsync and casync on
# the same files (run-wan.sh runs the same on the emulated line).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLARIN_BENCH_BUILD:-$("$root/scripts/windows-build" dir)}
native=${PELLARIN_BENCH_NATIVE:-$root/build/native}
"$root/scripts/wine-run" --host python3 "$root/tests/support/run_with_servers.py" --nginx -- \
    python3 "$root/bench/engine/run_blocks_bench.py" "$build/bench/engine_bench.exe" "$native/tools/pellarin-publish"
