#!/usr/bin/env python3
"""The download engine over the emulated line that bench/run-wan.sh sets up.

    run_wan_bench.py ENGINE_BENCH_EXE [small] [big] [broken]

Prints each figure beside the line's own limit, worked out from the line's rate, its round
trip and what TCP and IP add to every packet:
- ms per small file for our update with 4, 6 and 8 files in flight (and with one, on the
  short line), a plain WinINet loop on one kept connection, curl on one kept connection and
  curl with as many transfers in flight as the update, against the one-connection limit (one
  round trip and the answer's bytes per file) and the line's bandwidth limit (the bytes alone);
- one 64 MiB file through the update, the plain loop and curl, against the time the line
  needs for its round trips and for the bytes at the rate it carries them;
- the bytes a transfer broken at 90 % of 64 MiB costs in all, against the file's size.
The cases take turns, RUNS rounds, and each figure is its best round, so that the load of a
shared machine falls on all of them alike. Beside each figure: for how long in all the link
emulator was woken late (a busy or paused machine), while the line held its packets; a
figure far from the limit with long stalls beside it tells of the machine, not the program.
"""
import math
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import bench_files
from bench_files import publish, win

RUNS = int(os.environ.get("PELLARIN_WAN_RUNS", "3"))
# Files in flight measured for the update and for curl beside it; the update ships with one of them.
TRANSFERS = [4, 6, 8]
SMALL_FILES, SMALL_SIZE = 500, 10 * 1024
BIG_SIZE = 64 << 20

exe = sys.argv[1]
parts = sys.argv[2:] or ["small", "big", "broken"]
host = os.environ["PELLARIN_BENCH_HOST"]
www = os.environ["PELLARIN_WAN_WWW"]
fault_dir = os.environ["PELLARIN_WAN_FAULT_DIR"]
fault_port = int(os.environ["PELLARIN_WAN_FAULT_PORT"])
nginx_port = int(os.environ["PELLARIN_WAN_NGINX_PORT"])
rate = float(os.environ["PELLARIN_WAN_RATE_MBIT"]) * 1e6 / 8  # bytes per second on the wire
rtt = float(os.environ["PELLARIN_WAN_RTT_MS"]) / 1000
mtu = int(os.environ["PELLARIN_WAN_MTU"])
stall_file = os.environ.get("PELLARIN_WAN_STALL_FILE", "")
congctl = os.environ.get("PELLARIN_WAN_CONGCTL", "cubic")
scratch = tempfile.mkdtemp(prefix="pellarin-wan-run-")


def stalled_ms():
    try:
        with open(stall_file) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def run_wine(*args):
    status, out = bench_files.run_wine(exe, *args)
    m = re.search(r"ms=([\d.]+) bytes=(\d+)", out)
    if status != 0 or not m:
        raise SystemExit("engine_bench %s failed: %s" % (args[0], out))
    median = re.search(r"median_file_ms=([\d.]+)", out)
    return float(m.group(1)) / 1000, float(median.group(1)) if median else None


def fresh():
    d = os.path.join(scratch, "run")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def update(target, transfers=None):
    """One whole update of target, with at most that many files in flight (the build's own
    number when None)."""
    if transfers is None:
        os.environ.pop("PELLARIN_TRANSFERS", None)
    else:
        os.environ["PELLARIN_TRANSFERS"] = str(transfers)
    try:
        return run_wine("update", nginx_port, target, win(fresh()))
    finally:
        os.environ.pop("PELLARIN_TRANSFERS", None)


def curl(urls, parallel=0):
    """curl on one kept connection, as the engine asks for; with parallel, that many
    transfers in flight (--parallel --parallel-max)."""
    d = fresh()
    cfg = os.path.join(d, "curl.cfg")
    with open(cfg, "w") as f:
        for i, u in enumerate(urls):
            f.write('url = "http://%s:%d%s"\noutput = "%s/%d.bin"\n' % (host, nginx_port, u, d, i))
    start = time.perf_counter()
    more = ["--parallel", "--parallel-max", str(parallel)] if parallel else []
    out = subprocess.run(["curl", "-0", "-H", "Connection: keep-alive", "-s", "-S", "-w", "%{time_total}\n"] + more +
                         ["-K", cfg], check=True, capture_output=True, text=True).stdout
    seconds = time.perf_counter() - start
    return seconds, statistics.median(float(t) * 1000 for t in out.split())


def baseline(urls, read_size, mode="keep"):
    d = fresh()
    with open(os.path.join(d, "urls.txt"), "w") as f:
        f.write("\n".join(urls) + "\n")
    return run_wine("baseline", nginx_port, win(os.path.join(d, "urls.txt")), win(d), read_size, mode)


def measure(cases):
    """Every case once per round, RUNS rounds; for each case (seconds of its best round, ms of
    machine stalls in that round, its lowest median ms per file)."""
    best = {}
    for _ in range(RUNS):
        for name, fn in cases:
            before = stalled_ms()
            seconds, median = fn()
            stalls = stalled_ms() - before
            if name not in best:
                best[name] = (seconds, stalls, median)
            elif seconds < best[name][0]:
                best[name] = (seconds, stalls, min(median, best[name][2]))
            else:
                best[name] = best[name][:2] + (min(median, best[name][2]),)
    return best


def mss_and_header_bytes(url):
    """The payload of a full packet on this line, and the size of nginx's answer headers."""
    with socket.create_connection((host, nginx_port)) as s:
        s.sendall(("GET %s HTTP/1.0\r\n\r\n" % url).encode())
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        mss = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG)
    return mss, answer.index(b"\r\n\r\n") + 4


def wire_seconds(payload, mss):
    """Time the line takes for payload bytes of one answer, each packet with its headers."""
    return (payload + math.ceil(payload / mss) * (mtu - mss)) / rate


def main():
    print("== download engine over an emulated line: %.0f Mbit/s, %.0f ms round trip, TCP %s (Windows build under "
          "Wine, nginx; best of %d interleaved rounds)" % (rate * 8 / 1e6, rtt * 1000, congctl, RUNS))
    small_urls = publish(www, "small", [("f%04d.dat" % i, os.urandom(SMALL_SIZE)) for i in range(SMALL_FILES)])
    mss, head = mss_and_header_bytes(small_urls[0])
    payload_rate = rate * mss / mtu
    print("the line carries %.2f MB/s of TCP payload: %d of every %d bytes of a full packet" % (
        payload_rate / 1e6, mss, mtu))
    if "small" in parts:
        limit = rtt + wire_seconds(head + SMALL_SIZE, mss)
        bandwidth = wire_seconds(head + SMALL_SIZE, mss)
        cases = [("update %d" % n, lambda n=n: update("small", n)) for n in TRANSFERS]
        cases += [("curl %d" % n, lambda n=n: curl(small_urls, n)) for n in TRANSFERS]
        # The one-connection cases take a round trip per file: on a far line only the update's.
        near = rtt < 0.05
        cases += [("update 1", lambda: update("small", 1))]
        if near:
            cases += [("loop", lambda: baseline(small_urls, 65536)),
                      ("durable", lambda: baseline(small_urls, 65536, "durable")),
                      ("curl", lambda: curl(small_urls))]
        r = measure(cases)

        def per_file(name):
            seconds, stalls, median = r[name]
            ms = seconds * 1000 / SMALL_FILES
            return "%5.2f ms: %.3f x one connection, %5.1f x bandwidth; machine stalls %d ms" % (
                ms, ms / (limit * 1000), ms / (bandwidth * 1000), stalls)

        print("%d files of %d KiB; limits per file: one kept connection %.1f ms (a round trip and the answer),"
              " the line's bandwidth %.2f ms (the answer's bytes)" % (SMALL_FILES, SMALL_SIZE // 1024, limit * 1000,
                                                                      bandwidth * 1000))
        for n in TRANSFERS:
            print("  update, %d in flight:          %s" % (n, per_file("update %d" % n)))
            print("  curl --parallel-max %d:        %s" % (n, per_file("curl %d" % n)))
        print("  update, one at a time:         %s" % per_file("update 1"))
        if near:
            print("  plain WinINet loop, kept:      %s" % per_file("loop"))
            print("  the loop, flushed and moved:   %s" % per_file("durable"))
            print("  curl, kept connection:         %s" % per_file("curl"))
        print("  goals: at most 6 ms per file on the 30 ms line, at most 0.2 x one connection on the far line")
    if "big" in parts:
        big_urls = publish(www, "big", [("big.dat", os.urandom(BIG_SIZE))])
        list_bytes = os.path.getsize(os.path.join(www, "kv9update", "big", "filelist.list"))
        r = measure([("update", lambda: update("big")),
                     ("loop", lambda: baseline(big_urls, 1 << 20)),
                     ("curl", lambda: curl(big_urls))])
        # Connect, then one answer (the loop and curl) or two (the list, then the file).
        body = wire_seconds(head + BIG_SIZE, mss)
        limits = {"update": 3 * rtt + wire_seconds(head + list_bytes, mss) + body, "loop": 2 * rtt + body,
                  "curl": 2 * rtt + body}

        def rate_of(name):
            seconds, stalls, _ = r[name]
            return "%.2f MB/s in %.2f s, %.3f of its limit %.2f s; machine stalls %d ms" % (
                BIG_SIZE / seconds / 1e6, seconds, limits[name] / seconds, limits[name], stalls)

        print("64 MiB (limit: the round trips of connection and requests, and the bytes at %.2f MB/s)"
              % (payload_rate / 1e6))
        print("  update (list and file):  %s; goal >= 0.95" % rate_of("update"))
        print("  plain WinINet loop:      %s" % rate_of("loop"))
        print("  curl:                    %s" % rate_of("curl"))
        share = {name: limits[name] / r[name][0] for name in limits}
        print("  update against the plain loop: %.2f x of its share of the limit; against curl: %.2f x"
              % (share["update"] / share["loop"], share["update"] / share["curl"]))
    if "broken" in parts:
        publish(os.path.join(fault_dir, "www"), "broken", [("big.dat", os.urandom(BIG_SIZE))])
        with open(os.path.join(fault_dir, "faults.txt"), "w") as f:
            f.write("/kv9update/broken/release/big.dat cut %d\n" % (BIG_SIZE * 9 // 10))
        for log in ("requests.log", "sent.log"):
            open(os.path.join(fault_dir, log), "w").close()
        run_wine("update", fault_port, "broken", win(fresh()))
        with open(os.path.join(fault_dir, "sent.log")) as f:
            sent = sum(int(x) for x in f.read().split())
        sent -= os.path.getsize(os.path.join(fault_dir, "www", "kv9update", "broken", "filelist.list"))
        print("64 MiB broken at 90 %%: %.1f MiB fetched in all, %.2f x the file (goal <= 1.15)"
              % (sent / (1 << 20), sent / BIG_SIZE))
    shutil.rmtree(scratch, ignore_errors=True)
    end_wine()


def end_wine():
    """Lets the Wine server of this run end. In the near namespace it sometimes stays with
    Wine's own services after the last program has gone, and wine-run would wait for it for
    ever: it gets a while, then is ended. Only this run uses the prefix (wine-run locks it)."""
    try:
        subprocess.run(["wineserver", "-w"], timeout=15)
    except subprocess.TimeoutExpired:
        print("WAN benchmark: the Wine server did not end by itself; ended")
        subprocess.run(["wineserver", "-k"])


if __name__ == "__main__":
    main()
