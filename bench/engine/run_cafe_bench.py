#!/usr/bin/env python3
"""A cafe's LAN cache: what crosses the cafe's line, and how long the cafe takes, when its
installations update through a cache on the LAN or each directly from the server.

    run_cafe_bench.py ENGINE_BENCH_EXE PELLARIN_PUBLISH

Runs in the cafe's network namespace of bench/run-cafe.sh, inside tests/support/private_names.py:
the server "updates.pellarin.bench" is the origin nginx across the emulated line
(PELLARIN_CAFE_ORIGIN, serving PELLARIN_CAFE_WWW, logging to PELLARIN_CAFE_ORIGIN_LOG), the cache an
nginx on this side configured as the README tells cafes (tests/support/lan_cache.py), found by the
name "lancache.updates.pellarin.bench".

The release: a 256 MiB file changed in four places (three 256 KiB regions rewritten, 4 KiB
inserted), two new large files (8 MiB text-like, 4 MiB incompressible) and 40 new small ones.
PELLARIN_CAFE_PCS installations (20) update it in turn, first directly, then through the cache.
Bytes across the line are what the origin sent (its access log: headers and bodies); time is
each update's own (engine_bench update: from the run's start to its end report), summed.

Then a start's cost of finding a cache: a small update (one changed file) by the server's address
(no lookup at all, as before the cache), by its name with no cache, by its name while the name
service never answers, and by its name with a cache whose machine is off (PELLARIN_CAFE_OFF, an
address where nothing answers); the median of several runs of each, the update's own time and the
whole process's (Wine's start and end included).
"""
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import lan_cache  # noqa: E402
import bench_files  # noqa: E402
from bench_files import win  # noqa: E402

MIB = 1 << 20
HOST = "updates.pellarin.bench"
exe, publisher = sys.argv[1], sys.argv[2]
origin = os.environ["PELLARIN_CAFE_ORIGIN"]
www = os.environ["PELLARIN_CAFE_WWW"]
origin_log = os.environ["PELLARIN_CAFE_ORIGIN_LOG"]
work = os.environ["PELLARIN_CAFE_WORK"]
line = os.environ.get("PELLARIN_CAFE_LINE", "")
pcs = int(os.environ.get("PELLARIN_CAFE_PCS", "20"))
stall_file = os.environ.get("PELLARIN_CAFE_STALL_FILE", "")
off_address = os.environ.get("PELLARIN_CAFE_OFF", "")
scratch = tempfile.mkdtemp(prefix="pellarin-cafe-bench-", dir=work)
names = lan_cache.PrivateNames()
# The server's name always, from the hosts file; every other name asked of a name server that
# refuses at once (nothing listens on this side's port 53), as a resolver says "no such name".
NO_CACHE = {HOST: origin}
REFUSING = "127.0.0.1"


def text_like(rng, size):
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    out, n = [], 0
    while n < size:
        part = " ".join(rng.choices(words, k=rng.randint(4, 14))) + " = %d;\r\n" % rng.randint(0, 99999)
        out.append(part)
        n += len(part)
    return "".join(out).encode()[:size]


def noise(rng, size):
    return b"".join(rng.randbytes(min(MIB, size - at)) for at in range(0, size, MIB))


def releases():
    """(old installation's files, new release's files): {relative name: bytes}."""
    rng = random.Random(23)
    old_big = noise(rng, 256 * MIB)
    new_big = bytearray(old_big)
    for at in (40 * MIB + 1000, 120 * MIB + 77777, 200 * MIB + 5):
        new_big[at:at + 256 * 1024] = rng.randbytes(256 * 1024)
    new_big[160 * MIB + 12345:160 * MIB + 12345] = rng.randbytes(4096)
    new = {"big.pak": bytes(new_big), "data/script.txt": text_like(rng, 8 * MIB),
           "data/sounds.bin": noise(rng, 4 * MIB)}
    for i in range(40):
        new["data/ui/panel%02d.ini" % i] = text_like(rng, 20000 + 500 * i)
    return {"big.pak": old_big}, new


CHANGED_REGIONS = 4


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def origin_sent():
    """Bytes the origin has sent so far, by its access log."""
    try:
        with open(origin_log, "rb") as f:
            return sum(int(entry.split()[3]) for entry in f.read().decode("latin-1").splitlines()
                       if len(entry.split()) >= 4)
    except FileNotFoundError:
        return 0


def stalls():
    try:
        with open(stall_file) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def update(target, inst, host=HOST):
    """One update of target in inst by engine_bench; (its own seconds, process seconds)."""
    started = time.perf_counter()
    status, out = bench_files.run_wine(exe, "update", 80, target, win(inst))
    wall = time.perf_counter() - started
    m = re.search(r"ms=([\d.]+)", out)
    if status != 0 or not m:
        raise SystemExit("engine_bench update failed: " + out)
    return float(m.group(1)) / 1000, wall


def installation(master, n):
    """A fresh installation holding the old release: hard links to one master copy (the update
    replaces a file by a move, so the master stays as it is)."""
    inst = os.path.join(scratch, "pc%02d" % n)
    for relative in master_files:
        os.makedirs(os.path.dirname(os.path.join(inst, relative)), exist_ok=True)
        os.link(os.path.join(master, relative), os.path.join(inst, relative))
    return inst


def cafe(label, master, new_sha):
    """pcs installations updating in turn; (bytes from the origin per installation, seconds)."""
    sent, seconds = [], []
    for n in range(pcs):
        inst = installation(master, n)
        before = origin_sent()
        own, _ = update("cafe", inst)
        time.sleep(0.2)  # nginx logs a request when it has ended
        sent.append(origin_sent() - before)
        seconds.append(own)
        for relative, digest in new_sha.items():
            with open(os.path.join(inst, relative), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    raise SystemExit("%s, installation %d: %s was not installed" % (label, n + 1, relative))
        shutil.rmtree(inst)
    return sent, seconds


def start_costs():
    """Medians of a small update's own and process time: by address, by name without a cache, by
    name with a silent name service, by name with a cache that never answers."""
    target = "cafestart"
    release = os.path.join(scratch, "release-start")
    write(os.path.join(release, "a.txt"), b"the new text\r\n" * 10)
    subprocess.run([publisher, release, target, www], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    silent = lan_cache.SilentNameService()
    results = {}
    try:
        setups = [("the server by address (no lookup)", origin, NO_CACHE, REFUSING),
                  ("by name, no cache", HOST, NO_CACHE, REFUSING),
                  ("by name, a silent name service", HOST, NO_CACHE, silent.address)]
        if off_address:
            setups.append(("by name, the cache's machine off", HOST,
                           dict(NO_CACHE, **{"lancache." + HOST: off_address}), REFUSING))
        for label, host, known, resolver in setups:
            names.set(known, name_server=resolver)
            own, wall = [], []
            for _ in range(7):
                inst = os.path.join(scratch, "start")
                write(os.path.join(inst, "a.txt"), b"the old text\r\n")
                os.environ["PELLARIN_BENCH_HOST"] = host
                o, w = update(target, inst)
                own.append(o)
                wall.append(w)
                shutil.rmtree(inst)
            results[label] = (statistics.median(own), statistics.median(wall))
    finally:
        os.environ["PELLARIN_BENCH_HOST"] = HOST
        silent.stop()
    return results


old, new = releases()
master = os.path.join(scratch, "master")
master_files = list(old)
for relative, data in old.items():
    write(os.path.join(master, relative), data)
release = os.path.join(scratch, "release")
for relative, data in new.items():
    write(os.path.join(release, relative), data)
new_sha = {relative: hashlib.sha256(data).hexdigest() for relative, data in new.items()}
del old, new
subprocess.run([publisher, release, "cafe", www], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
shutil.rmtree(release)
os.environ["PELLARIN_BENCH_HOST"] = HOST

print("== the cafe's LAN cache: %d installations updating in turn across a line of %s (a 256 MiB file "
      "changed in %d places, 12 MiB of new large files, 40 new small ones)" % (pcs, line, CHANGED_REGIONS), flush=True)
stalls_before = stalls()
names.set(NO_CACHE, name_server=REFUSING)
direct_sent, direct_s = cafe("directly", master, new_sha)

cache_address = lan_cache.free_addresses(1)[0]
cache = lan_cache.start_cache(os.path.join(scratch, "cache"), cache_address, HOST, origin + ":80")
try:
    names.set(dict(NO_CACHE, **{"lancache." + HOST: cache_address}), name_server=REFUSING)
    cached_sent, cached_s = cafe("through the cache", master, new_sha)
    hits = sum(1 for e in cache.log() if e.get("cache") == "HIT")
    asked = len(cache.log())
finally:
    cache.stop()

one = direct_sent[0]
print("  %-22s %14s %22s %12s" % ("", "bytes across the line", "", "total time"))
print("  %-22s %14d %-22s %10.1f s" % ("directly", sum(direct_sent), "(%.2f x one PC's)" % (sum(direct_sent) / one),
                                       sum(direct_s)))
print("  %-22s %14d %-22s %10.1f s" % ("through the cache", sum(cached_sent),
                                       "(%.2f x one PC's)" % (sum(cached_sent) / cached_sent[0]), sum(cached_s)))
print("  first PC: %d bytes directly, %d through the cache (+%.2f MiB, %d changed regions); later PCs through "
      "the cache: %d bytes in all; the cache answered %d requests, %d from its store"
      % (one, cached_sent[0], (cached_sent[0] - one) / MIB, CHANGED_REGIONS, sum(cached_sent[1:]), asked, hits))
print("  one PC's update: %.1f s directly, first PC %.1f s and later PCs %.1f s (median) through the cache"
      % (statistics.median(direct_s), cached_s[0], statistics.median(cached_s[1:]) if pcs > 1 else 0))
print("  goals: %d PCs through the cache %.2f x one PC's (at most 1.25): %s; first PC %.2f MiB above its "
      "direct bytes (at most %d): %s" % (
          pcs, sum(cached_sent) / cached_sent[0], "met" if sum(cached_sent) <= 1.25 * cached_sent[0] else "MISSED",
          (cached_sent[0] - one) / MIB, CHANGED_REGIONS,
          "met" if cached_sent[0] <= one + CHANGED_REGIONS * MIB else "MISSED"))
if stalls() - stalls_before > 0:
    print("  (the machine held the line for %d ms in all: figures of time may be high)" % (stalls() - stalls_before))
sys.stdout.flush()

costs = start_costs()
base_own, base_wall = costs["the server by address (no lookup)"]
print("-- a start with work to do, one small file (median of 7): the update's own time, the whole process")
for label, (own, wall) in costs.items():
    print("  %-36s %6.3f s %+6.3f s   %6.3f s %+6.3f s" % (label, own, own - base_own, wall, wall - base_wall))
worst = max(max(own - base_own, wall - base_wall) for own, wall in costs.values())
print("  goal: no slower than without a lookup by more than 0.3 s: %s (%+.3f s at most)"
      % ("met" if worst <= 0.3 else "MISSED", worst))
shutil.rmtree(scratch, ignore_errors=True)
