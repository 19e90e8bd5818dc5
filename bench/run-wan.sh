#!/bin/sh
# WAN benchmark: the download engine over an emulated line of 100 Mbit/s and 30 ms round
# trip (another with PELLARIN_WAN_LINE_*) (bench/wan/LinkEmulator.cpp between two network namespaces), nginx and the fault
# server on the far side. Needs root, /dev/net/tun and `ip netns`; says so and does nothing
# where they are missing. Everything it starts is stopped, by pid, and removed at the end.
#   PELLARIN_BENCH_BUILD   the Windows build directory (default: the one scripts/windows-build names)
#   PELLARIN_BENCH_NATIVE  the host build directory with bench/link_emulator (default build/native)
#   PELLARIN_WAN_CONGCTL   the congestion control both ends speak (default cubic)
#   PELLARIN_WAN_LINE_MBIT, PELLARIN_WAN_LINE_ONE_WAY_MS   another line (run-wan-far.sh)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLARIN_BENCH_BUILD:-$("$root/scripts/windows-build" dir)}
native=${PELLARIN_BENCH_NATIVE:-$root/build/native}
congctl=${PELLARIN_WAN_CONGCTL:-cubic}
rate_mbit=${PELLARIN_WAN_LINE_MBIT:-100}
one_way_ms=${PELLARIN_WAN_LINE_ONE_WAY_MS:-15}

if [ "$(id -u)" != 0 ] || [ ! -c /dev/net/tun ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
    echo "== WAN benchmark skipped: it needs root, /dev/net/tun and 'ip netns' (iproute2) to emulate the line"
    exit 0
fi

id=$$
ns_c=pellarin-wan-c-$id
ns_s=pellarin-wan-s-$id
tun_c=pwc$id
tun_s=pws$id
work=$(mktemp -d /tmp/pellarin-wan-XXXXXX)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    ip netns del "$ns_c" 2>/dev/null || true
    ip netns del "$ns_s" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns_c"
ip netns add "$ns_s"
"$native/bench/link_emulator" "$tun_c" "$tun_s" "$rate_mbit" "$one_way_ms" "$work/stalls" >"$work/link.out" &
pids="$pids $!"
for _ in $(seq 100); do grep -q ready "$work/link.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/link.out" || { echo "WAN benchmark: the link emulator did not start"; exit 1; }
# Addresses of the benchmarking range, which exists only inside the two namespaces.
ip link set "$tun_c" netns "$ns_c"
ip link set "$tun_s" netns "$ns_s"
ip -n "$ns_c" addr add 198.18.0.1 peer 198.18.0.2 dev "$tun_c"
ip -n "$ns_s" addr add 198.18.0.2 peer 198.18.0.1 dev "$tun_s"
for ns in "$ns_c" "$ns_s"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_c" link set "$tun_c" up
ip -n "$ns_s" link set "$tun_s" up
# Both ends speak CUBIC, Linux's default, whatever the host has chosen: a pacing congestion
# control such as BBR spreads even a 10 KiB answer over several milliseconds, which would
# move every figure (curl's too) and the limit of one round trip per small file with it.
if ! ip -n "$ns_c" route replace 198.18.0.2 dev "$tun_c" congctl "$congctl" 2>/dev/null ||
   ! ip -n "$ns_s" route replace 198.18.0.1 dev "$tun_s" congctl "$congctl" 2>/dev/null; then
    echo "WAN benchmark: $congctl is not available here; the line uses the host's congestion control" \
         "($(cat /proc/sys/net/ipv4/tcp_congestion_control))"
fi
mtu=$(ip netns exec "$ns_c" cat "/sys/class/net/$tun_c/mtu")

mkdir -p "$work/www" "$work/tmp" "$work/fault/www"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
    log_format pellarin '\$request_method \$uri \$status \$bytes_sent "\$http_range"';
    access_log $work/nginx-access.log pellarin;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    sendfile on;
    server { listen 198.18.0.2:8080; root $work/www; location / { } }
}
CONF
ip netns exec "$ns_s" nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" 2>/dev/null &
pids="$pids $!"
ip netns exec "$ns_s" python3 "$root/tests/support/fault_server.py" "$work/fault" 198.18.0.2 &
pids="$pids $!"
for _ in $(seq 100); do [ -f "$work/fault/port" ] && break; sleep 0.05; done

# The whole driver runs in the near namespace: under Wine the sockets are the Wine server's,
# which wine-run starts afresh for this run. A Wine process that crashes (one of Wine's own
# did, rarely) ends instead of waiting in a debugger's dialog for a click that never comes.
[ "${1:-}" = blocks ] || ip netns exec "$ns_c" env PELLARIN_BENCH_HOST=198.18.0.2 PELLARIN_WAN_WWW="$work/www" \
    WINEDLLOVERRIDES="winedbg.exe=d;${WINEDLLOVERRIDES:-mscoree,mshtml=}" \
    PELLARIN_WAN_FAULT_DIR="$work/fault" PELLARIN_WAN_FAULT_PORT="$(cat "$work/fault/port")" \
    PELLARIN_WAN_NGINX_PORT=8080 PELLARIN_WAN_RATE_MBIT=$rate_mbit PELLARIN_WAN_RTT_MS=$((2 * one_way_ms)) \
    PELLARIN_WAN_MTU="$mtu" PELLARIN_WAN_STALL_FILE="$work/stalls" PELLARIN_WAN_CONGCTL="$congctl" \
    "$root/scripts/wine-run" --host python3 "$root/bench/engine/run_wan_bench.py" "$build/bench/engine_bench.exe" "$@"
# Block deltas on the same line: bytes and time of an update beside zsync and casync (alone
# with the argument "blocks").
if [ $# -eq 0 ] || [ "$1" = blocks ]; then
    ip netns exec "$ns_c" env PELLARIN_BENCH_HOST=198.18.0.2 PELLARIN_NGINX_PORT=8080 \
        PELLARIN_BENCH_WWW="$work/www" PELLARIN_BENCH_ACCESS_LOG="$work/nginx-access.log" \
        PELLARIN_BENCH_WHERE="the emulated line of $rate_mbit Mbit/s, $((2 * one_way_ms)) ms round trip" \
        WINEDLLOVERRIDES="winedbg.exe=d;${WINEDLLOVERRIDES:-mscoree,mshtml=}" \
        "$root/scripts/wine-run" --host python3 "$root/bench/engine/run_blocks_bench.py" \
        "$build/bench/engine_bench.exe" "$native/tools/pellarin-publish"
fi
