#!/usr/bin/env python3
"""The download engine over the emulated line that bench/run-wan.sh sets up.

    run_wan_bench.py ENGINE_BENCH_EXE [small] [big] [broken]

Prints each figure beside the line's own limit: ms per small file for a plain WinINet loop
and for the update against one round trip per file; the rate of one 64 MiB file against the
line's rate; and the bytes a transfer broken at 90 % of 64 MiB costs in all, against the
file's size.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

SMALL_FILES, SMALL_SIZE = 500, 10 * 1024
BIG_SIZE = 64 << 20

exe = sys.argv[1]
parts = sys.argv[2:] or ["small", "big", "broken"]
www = os.environ["PELLARIN_WAN_WWW"]
fault_dir = os.environ["PELLARIN_WAN_FAULT_DIR"]
fault_port = int(os.environ["PELLARIN_WAN_FAULT_PORT"])
nginx_port = int(os.environ["PELLARIN_WAN_NGINX_PORT"])
rate = float(os.environ["PELLARIN_WAN_RATE_MBIT"]) * 1e6 / 8  # bytes per second
rtt_ms = float(os.environ["PELLARIN_WAN_RTT_MS"])
scratch = tempfile.mkdtemp(prefix="pellarin-wan-run-")


def win(path):
    return "Z:" + path.replace("/", "\\")


def publish(root, target, files):
    base = os.path.join(root, "kv9update", target)
    os.makedirs(os.path.join(base, "release"), exist_ok=True)
    lines = []
    for name, data in files:
        with open(os.path.join(base, "release", name), "wb") as f:
            f.write(data)
        lines.append("/:%s:%d\n" % (name, zlib.crc32(data, 0xFFFFFFFF)))
    with open(os.path.join(base, "filelist.list"), "w") as f:
        f.writelines(lines)
    return ["/kv9update/%s/release/%s" % (target, name) for name, _ in files]


def run_wine(*args):
    out = subprocess.run(["wine", exe] + [str(a) for a in args], capture_output=True, text=True)
    m = re.search(r"ms=([\d.]+) bytes=(\d+)", out.stdout)
    if out.returncode != 0 or not m:
        raise SystemExit("engine_bench %s failed: %s %s" % (args[0], out.stdout, out.stderr))
    return float(m.group(1)), int(m.group(2))


def fresh():
    d = os.path.join(scratch, "run")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def main():
    print("== download engine over an emulated line: %.0f Mbit/s, %.0f ms round trip (Windows build under Wine, nginx)"
          % (rate * 8 / 1e6, rtt_ms))
    if "small" in parts:
        urls = publish(www, "small", [("f%04d.dat" % i, os.urandom(SMALL_SIZE)) for i in range(SMALL_FILES)])
        d = fresh()
        with open(os.path.join(d, "urls.txt"), "w") as f:
            f.write("\n".join(urls) + "\n")
        base_ms = run_wine("baseline", nginx_port, win(os.path.join(d, "urls.txt")), win(d), 65536)[0] / SMALL_FILES
        upd_ms = run_wine("update", nginx_port, "small", win(fresh()))[0] / SMALL_FILES
        limit = rtt_ms + SMALL_SIZE / rate * 1000
        print("%d files of %d KiB: limit with one kept connection %.1f ms per file; plain WinINet loop %.1f ms "
              "(%.2f x the limit); update %.1f ms (%.2f x the limit, goal <= 1.25)"
              % (SMALL_FILES, SMALL_SIZE // 1024, limit, base_ms, base_ms / limit, upd_ms, upd_ms / limit))
    if "big" in parts:
        publish(www, "big", [("big.dat", os.urandom(BIG_SIZE))])
        ms = run_wine("update", nginx_port, "big", win(fresh()))[0]
        got = BIG_SIZE / (ms / 1000)
        print("64 MiB: update %.2f MB/s, line %.2f MB/s, ratio %.2f (goal >= 0.95)" % (got / 1e6, rate / 1e6, got / rate))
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


if __name__ == "__main__":
    main()
