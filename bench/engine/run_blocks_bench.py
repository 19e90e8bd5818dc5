#!/usr/bin/env python3
"""Block deltas over HTTP: what an update of a changed or a new file costs in bytes on the wire
and in time, beside zsync (zsyncmake on the publisher's side, the zsync client on the
player's) and casync (casync make, casync extract drawing on the old copy), all three served
by the same nginx.

    run_blocks_bench.py ENGINE_BENCH_EXE PELLARIN_PUBLISH

Cases:
- changed: a 256 MiB file with three 256 KiB regions rewritten and 4 KiB inserted, the old
  copy on disk: bytes against zsync's and the file's size, time against zsync's;
- text: a new 64 MiB text-like file: bytes against gzip -6 of it;
- noise: a new incompressible 64 MiB file: bytes against its size.
Bytes are what nginx sent (its access log: headers and bodies); time is the whole update's
(ours: from the run's start to its end report, the search of the old copy and the writing of
the new file included, the start of Wine not; zsync and casync: the command's). Runs under run_with_servers.py --nginx (loopback), or on the emulated
line with PELLARIN_BENCH_HOST, PELLARIN_NGINX_PORT, PELLARIN_BENCH_WWW and
PELLARIN_BENCH_ACCESS_LOG set.
"""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import bench_files
from bench_files import win

MIB = 1 << 20
exe, publisher = sys.argv[1], sys.argv[2]
host = os.environ.get("PELLARIN_BENCH_HOST", "127.0.0.1")
port = int(os.environ["PELLARIN_NGINX_PORT"])
server_dir = os.environ.get("PELLARIN_SERVER_DIR", "")
www = os.environ.get("PELLARIN_BENCH_WWW") or os.path.join(server_dir, "www")
log = os.environ.get("PELLARIN_BENCH_ACCESS_LOG") or os.path.join(server_dir, "nginx-access.log")
where = os.environ.get("PELLARIN_BENCH_WHERE", "loopback")
scratch = tempfile.mkdtemp(prefix="pellarin-blocks-bench-")


def sent_bytes():
    """Bytes nginx has sent so far, by its access log ("METHOD URI STATUS BYTES RANGE")."""
    with open(log) as f:
        return sum(int(line.split()[3]) for line in f if len(line.split()) >= 4)


def measured(fn):
    """(seconds, bytes nginx sent) of fn(): its own figure of seconds when it gives one, else
    the time it took."""
    before = sent_bytes()
    start = time.perf_counter()
    own = fn()
    seconds = own if own is not None else time.perf_counter() - start
    time.sleep(0.2)  # nginx logs a request when it has ended
    return seconds, sent_bytes() - before


def text_like(rng, size):
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, k=rng.randint(4, 14))) + " = %d;\r\n" % rng.randint(0, 99999)
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def noise(rng, size):
    """Incompressible bytes, a MiB at a time (one call cannot make more than 256 MiB)."""
    return b"".join(rng.randbytes(min(MIB, size - at)) for at in range(0, size, MIB))


def cases():
    rng = random.Random(256)
    old = noise(rng, 256 * MIB)
    new = bytearray(old)
    for at in (40 * MIB + 1000, 120 * MIB + 77777, 200 * MIB + 5):
        new[at:at + 256 * 1024] = rng.randbytes(256 * 1024)
    new[160 * MIB + 12345:160 * MIB + 12345] = rng.randbytes(4096)
    yield "changed", "big.pak", bytes(new), old
    yield "text", "script.txt", text_like(rng, 64 * MIB), None
    yield "noise", "noise.bin", noise(rng, 64 * MIB), None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def bench(case, name, new, old):
    target = "blk" + case
    release = os.path.join(scratch, "release-" + case)
    write(os.path.join(release, name), new)
    run([publisher, release, target, www])
    want = hashlib.sha256(new).hexdigest()
    url = "http://%s:%d" % (host, port)
    results = {}

    inst = os.path.join(scratch, "inst-" + case)
    if old is not None:
        write(os.path.join(inst, name), old)
    os.makedirs(inst, exist_ok=True)

    def ours():
        # The update's own time, from its start to its end report: Wine's start of the
        # program is no part of it.
        status, out = bench_files.run_wine(exe, "update", port, target, win(inst))
        m = re.search(r"ms=([\d.]+)", out)
        if status != 0 or not m:
            raise SystemExit("engine_bench update failed: " + out)
        return float(m.group(1)) / 1000
    results["pellarin"] = measured(ours)
    if sha(os.path.join(inst, name)) != want:
        raise SystemExit("%s: the update did not install the new file" % case)

    # zsync: the control file beside the published file, the old copy as the client's seed.
    zdir = os.path.join(www, "zsync", case)
    os.makedirs(zdir, exist_ok=True)
    published = os.path.join(www, "kv9update", target, "release", name)
    run(["zsyncmake", "-u", "%s/kv9update/%s/release/%s" % (url, target, name), "-o", os.path.join(zdir, name + ".zsync"),
         published])
    zwork = os.path.join(scratch, "zsync-" + case)
    os.makedirs(zwork, exist_ok=True)
    if old is not None:
        write(os.path.join(zwork, "seed"), old)
    out = os.path.join(zwork, name)
    seed = ["-i", os.path.join(zwork, "seed")] if old is not None else []
    results["zsync"] = measured(lambda: run(["zsync", "-q"] + seed + ["-o", out, "%s/zsync/%s/%s.zsync" % (url, case, name)],
                                            cwd=zwork))
    if sha(out) != want:
        raise SystemExit("%s: zsync did not build the new file" % case)

    # casync: a chunk store and a blob index beside the release, the old copy as seed.
    cdir = os.path.join(www, "casync", case)
    os.makedirs(cdir, exist_ok=True)
    run(["casync", "make", "--store=" + os.path.join(cdir, "store"), os.path.join(cdir, name + ".caibx"), published])
    cwork = os.path.join(scratch, "casync-" + case)
    os.makedirs(cwork, exist_ok=True)
    seed = []
    if old is not None:
        write(os.path.join(cwork, "seed"), old)
        seed = ["--seed=" + os.path.join(cwork, "seed")]
    out = os.path.join(cwork, name)
    index = os.path.join(cwork, name + ".caibx")
    shutil.copy(os.path.join(cdir, name + ".caibx"), index)

    def casync():
        # The index travels too: fetched as any client would.
        run(["curl", "-s", "-o", index, "%s/casync/%s/%s.caibx" % (url, case, name)])
        run(["casync", "extract", "--store=%s/casync/%s/store/" % (url, case)] + seed + [index, out])
    results["casync"] = measured(casync)
    if sha(out) != want:
        raise SystemExit("%s: casync did not build the new file" % case)
    for d in (zwork, cwork, inst, release):
        shutil.rmtree(d, ignore_errors=True)
    return results


def main():
    print("== block deltas, %s, nginx: bytes on the wire (headers and bodies) and time of the update" % where)
    for case, name, new, old in cases():
        r = bench(case, name, new, old)
        size = len(new)
        ours_s, ours_b = r["pellarin"]
        if case == "changed":
            print("-- a 256 MiB file, three 256 KiB regions rewritten and 4 KiB inserted, old copy on disk")
        elif case == "text":
            gz = len(zlib.compress(new, 6))
            print("-- a new 64 MiB text-like file (gzip -6 of it: %d bytes)" % gz)
        else:
            print("-- a new incompressible 64 MiB file")
        for tool in ("pellarin", "zsync", "casync"):
            s, b = r[tool]
            extra = ""
            if case == "changed":
                extra = "%5.2f %% of the file, %4.2f x zsync's bytes, %4.2f x zsync's time" % (
                    100.0 * b / size, b / r["zsync"][1], s / r["zsync"][0])
            elif case == "text":
                extra = "%4.2f x gzip -6" % (b / gz)
            else:
                extra = "%5.3f x its size" % (b / size)
            print("  %-9s %11d bytes %7.2f s   %s" % (tool, b, s, extra))
        sys.stdout.flush()
    shutil.rmtree(scratch, ignore_errors=True)


main()
