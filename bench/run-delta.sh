#!/bin/sh
# Block deltas: the block search's rate against a plain read and crc32 of the same cached file,
# natively (with what each block size costs and saves) and as the Windows build under Wine.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "== delta, native"
"$root/build/native/bench/bench_delta" "$tmp/native.bin" 256 --sizes
windows=${PELLARIN_BENCH_BUILD:-$("$root/scripts/windows-build" dir)}
echo "== delta, Windows build under Wine ($(basename "$windows"))"
"$root/scripts/wine-run" "$windows/bench/bench_delta.exe" "$tmp/wine.bin" 256
