#!/bin/sh
# WAN benchmark on a far line, a player 100 ms of round trip away on 20 Mbit/s: the many small
# files only, where the round trip per file weighs most.
set -eu
[ $# -gt 0 ] || set -- small
PELLARIN_WAN_LINE_MBIT=20 PELLARIN_WAN_LINE_ONE_WAY_MS=50 exec "$(dirname "$0")/run-wan.sh" "$@"
