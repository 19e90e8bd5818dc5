#!/bin/sh
# A cafe's LAN cache: 20 installations updating in turn through an nginx cache on the cafe's side
# of an emulated line of 20 Mbit/s and 30 ms round trip (bench/wan/LinkEmulator.cpp between two
# network namespaces, the origin nginx on the far side), against the same 20 directly: bytes
# across the line and total time side by side; and what finding the cache costs a start (no
# cache, a silent name service, a cache whose machine is off). Needs root, /dev/net/tun and `ip netns`; says so and does
# nothing where they are missing. Everything it starts is stopped, by pid, and removed at the end.
#   PELLARIN_BENCH_BUILD   the Windows build directory (default: the one scripts/windows-build names)
#   PELLARIN_BENCH_NATIVE  the host build directory with bench/link_emulator and the publisher
#                          (default build/native)
#   PELLARIN_CAFE_PCS      installations (default 20)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLARIN_BENCH_BUILD:-$("$root/scripts/windows-build" dir)}
native=${PELLARIN_BENCH_NATIVE:-$root/build/native}
rate_mbit=20
one_way_ms=15

if [ "$(id -u)" != 0 ] || [ ! -c /dev/net/tun ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
    echo "== cafe cache benchmark skipped: it needs root, /dev/net/tun and 'ip netns' (iproute2) to emulate the line"
    exit 0
fi

id=$$
ns_c=pellarin-cafe-c-$id
ns_s=pellarin-cafe-s-$id
tun_c=pcc$id
tun_s=pcs$id
work=$(mktemp -d /tmp/pellarin-cafe-XXXXXX)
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
grep -q ready "$work/link.out" || { echo "cafe cache benchmark: the link emulator did not start"; exit 1; }
# The cafe (its PCs and its cache) on one side, the platform's server on the other; addresses of
# the benchmarking range, which exists only inside the two namespaces.
ip link set "$tun_c" netns "$ns_c"
ip link set "$tun_s" netns "$ns_s"
ip -n "$ns_c" addr add 198.18.0.1 peer 198.18.0.2 dev "$tun_c"
ip -n "$ns_s" addr add 198.18.0.2 peer 198.18.0.1 dev "$tun_s"
for ns in "$ns_c" "$ns_s"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_c" link set "$tun_c" up
ip -n "$ns_s" link set "$tun_s" up
# An address of the cafe's range where nothing ever answers (a device nobody reads): a cache
# whose machine is off.
ip -n "$ns_c" tuntap add dev "pcv$id" mode tun
ip -n "$ns_c" addr add 10.23.0.1/24 dev "pcv$id"
ip -n "$ns_c" link set "pcv$id" up
# CUBIC at both ends whatever the host has chosen, as the WAN benchmark (run-wan.sh) does.
ip -n "$ns_c" route replace 198.18.0.2 dev "$tun_c" congctl cubic 2>/dev/null || true
ip -n "$ns_s" route replace 198.18.0.1 dev "$tun_s" congctl cubic 2>/dev/null || true

mkdir -p "$work/www" "$work/origin/tmp"
cat >"$work/origin/nginx.conf" <<CONF
daemon off;
master_process off;
user root root;
worker_processes 1;
pid $work/origin/nginx.pid;
error_log $work/origin/nginx-error.log;
events { worker_connections 1024; }
http {
    log_format pellarin '\$request_method \$uri \$status \$bytes_sent "\$http_range" "\$http_host"';
    access_log $work/origin/access.log pellarin;
    client_body_temp_path $work/origin/tmp;
    proxy_temp_path $work/origin/tmp;
    fastcgi_temp_path $work/origin/tmp;
    uwsgi_temp_path $work/origin/tmp;
    scgi_temp_path $work/origin/tmp;
    sendfile on;
    server { listen 198.18.0.2:80; root $work/www; location / { } }
}
CONF
ip netns exec "$ns_s" nginx -p "$work/origin" -e "$work/origin/nginx-error.log" -c "$work/origin/nginx.conf" 2>/dev/null &
pids="$pids $!"

# The driver runs in the cafe's namespace, with names of its own (the server's, the cache's),
# under a Wine server started there for this run.
ip netns exec "$ns_c" env PELLARIN_CAFE_ORIGIN=198.18.0.2 PELLARIN_CAFE_WWW="$work/www" \
    PELLARIN_CAFE_ORIGIN_LOG="$work/origin/access.log" PELLARIN_CAFE_WORK="$work" PELLARIN_CAFE_OFF=10.23.0.5 \
    PELLARIN_CAFE_LINE="$rate_mbit Mbit/s, $((2 * one_way_ms)) ms round trip" PELLARIN_CAFE_STALL_FILE="$work/stalls" \
    WINEDLLOVERRIDES="winedbg.exe=d;${WINEDLLOVERRIDES:-mscoree,mshtml=}" \
    python3 "$root/tests/support/private_names.py" -- \
    "$root/scripts/wine-run" --host python3 "$root/bench/engine/run_cafe_bench.py" \
    "$build/bench/engine_bench.exe" "$native/tools/pellarin-publish"
