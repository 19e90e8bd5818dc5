#!/usr/bin/env python3
"""A no-op start of the real program under Wine: launch to the stand-in platform's start, for
an installation of one file, one of 2,000 files / 1.6 GB and one of 20,000 files / 2 GB, each
with the page cache emptied (where this user may: /proc/sys/vm/drop_caches) and warm, against
a plain Windows loop that asks every file's size and times (stamp_loop.exe), in the same run.

    run_start_bench.py BUILD_DIR     (inside scripts/wine-run --host)

PELLARIN_START_BENCH_SCALE=F scales the two large installations' file counts and bytes (the
figures printed say what was used). Each figure is the median of RUNS starts.
"""
import os
import random
import statistics
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app"))
import harness  # noqa: E402

RUNS = int(os.environ.get("PELLARIN_START_BENCH_RUNS", "3"))
SCALE = float(os.environ.get("PELLARIN_START_BENCH_SCALE", "1"))
# (name, files, smallest, largest): 2,000 files of 100 KiB to 1.5 MiB (about 1.6 GB) and
# 20,000 of 1 KiB to 1 MiB skewed small (about 2 GB), in 40 and 400 directories.
SETS = [("1 file", 1, 1000, 1000, 1),
        ("2,000 files", int(2000 * SCALE), 100 << 10, 1536 << 10, 40),
        ("20,000 files", int(20000 * SCALE), 1 << 10, 1 << 20, 400)]

build = sys.argv[1]
tarsuvio = os.path.join(build, "tests", "support", "Tarsuvio.exe")
stamp_loop = os.path.join(build, "bench", "stamp_loop.exe")


def crc(data):
    return harness.crc(data)


def populate(inst, count, smallest, largest, dirs):
    """Writes the files with write times an hour old, as an installation's are; returns the
    list rows and the bytes written."""
    rng = random.Random(count)
    block = os.urandom(largest)
    rows, total = [], 0
    old = time.time() - 3600
    for d in range(dirs):
        rows.append(("\\", "d%03d" % d, None))
    for i in range(count):
        if smallest == largest:
            size = smallest
        elif largest <= 1 << 20:
            size = int(smallest + (largest - smallest) * rng.random() ** 9)
        else:
            size = rng.randint(smallest, largest)
        data = i.to_bytes(4, "little") + block[4:size]
        directory = "d%03d" % (i % dirs)
        name = "f%05d.dat" % i
        full = inst.path(directory, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.utime(full, (old, old))
        rows.append((directory, name, data))
        total += size
    return rows, total


def list_bytes(rows):
    lines = []
    for directory, name, data in rows:
        lines.append("%s:%s:%d" % (directory, name, 0 if data is None else crc(data)))
    return ("\r\n".join(lines) + "\r\n#end\r\n").encode("gbk")


def drop_caches():
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def one_start(inst, wine):
    """Seconds from the launch to the platform's start line."""
    before = len(harness_starts(inst))
    t = time.time()
    proc = wine.start(inst.path("Pellarin.exe"), "plat")
    deadline = t + 120
    while len(harness_starts(inst)) == before and time.time() < deadline:
        time.sleep(0.005)
    seconds = time.time() - t
    proc.wait(30)
    inst.quit_platform()
    # The shadow ends after its check of the platform's window.
    deadline = time.time() + 30
    while inst.processes() and time.time() < deadline:
        time.sleep(0.05)
    return seconds


def harness_starts(inst):
    return [l for l in inst.record() if l.startswith("start ")]


def loop_seconds(inst, rows):
    paths = [("%s\\%s" % (d, n)) for d, n, data in rows if data is not None]
    with open(inst.path("stamp-list.txt"), "wb") as f:
        f.write(("\r\n".join(paths) + "\r\n").encode("gbk"))
    out = subprocess.run(["wine", stamp_loop, "stamp-list.txt"], cwd=inst.dir, capture_output=True, text=True).stdout
    return float(out.split("ms=")[1].split()[0]) / 1000


def main():
    can_drop = drop_caches()
    print("start, launch to the platform's start, median of %d; page cache %s" %
          (RUNS, "emptied for the cold figures" if can_drop else "NOT emptied (no right to): cold = warm"))
    wine = harness.Wine()
    figures = {}
    for name, count, smallest, largest, dirs in SETS:
        server = harness.UpdateServer()
        inst = harness.Installation(build, tarsuvio, server.port)
        try:
            rows, total = populate(inst, count, smallest, largest, dirs)
            server.files["/kv9update/plat/filelist.list"] = list_bytes(rows)
            # The first start reads everything and writes the record, as the first after an update.
            drop_caches()
            first = one_start(inst, wine)
            cold, warm, loop_cold, loop_warm = [], [], [], []
            for _ in range(RUNS):
                drop_caches()
                loop_cold.append(loop_seconds(inst, rows))
                loop_warm.append(loop_seconds(inst, rows))
                drop_caches()
                cold.append(one_start(inst, wine))
                warm.append(one_start(inst, wine))
            figures[name] = [statistics.median(v) for v in (cold, warm, loop_cold, loop_warm)] + [first]
            print("  %-13s %6d files %7.0f MiB: without record %.2f s; no-op cold %.2f s, warm %.2f s; "
                  "stamp loop cold %.3f s, warm %.3f s" % ((name, count, total / 1048576.0, first) +
                                                           tuple(figures[name][:4])))
        finally:
            wine.stop_all()
            server.close()
            inst.remove()
    one_cold, one_warm = figures["1 file"][0], figures["1 file"][1]
    for name in ("2,000 files", "20,000 files"):
        cold, warm, loop_cold, loop_warm, _ = figures[name]
        print("  %s add %.2f s cold (goal %.2f s = 1.5 x loop + 0.2 s), %.2f s warm (goal %.2f s)" %
              (name, cold - one_cold, 1.5 * loop_cold + 0.2, warm - one_warm, 1.5 * loop_warm + 0.2))
    print("  one-file no-op start warm %.2f s (goal 1.0 s)" % one_warm)


main()
