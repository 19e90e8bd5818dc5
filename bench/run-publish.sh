#!/bin/sh
# Publishing 1 GiB: the publisher's time against gzip -6 of the same bytes, and the block data's
# size per GiB, beside zsyncmake and casync make on the same files (native publisher).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
echo "== publish, native"
python3 "$root/bench/publish/publish_bench.py" "$root/build/native/tools/pellarin-publish" \
    "$root/tests/support/keys/test-key-a.pem"
