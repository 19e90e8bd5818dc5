"""End to end: a cafe's LAN cache. The Windows publisher writes a signed publication, an nginx
origin serves it on port 80 of a loopback address as the server "updates.pellarin.test", and
an nginx cache configured as the README tells cafes stands in front of it on another loopback
address, found by the keyed program through the name "lancache.updates.pellarin.test" in the
hosts file of this run's private mount namespace (run through tests/support/private_names.py).

The cafe: installations update in turn through the cache, each exactly; every list request
reaches the origin and the cache sees none; the content crosses from the origin once, for the
first installation; a new release published in place updates through the same cache exactly.
A cache that is down, one whose machine is off (its address never answers), one that damages
bytes, and a name service that never answers: each installation updates exactly from the
server (run with --net for the silent address)."""

import os
import random
import shutil
import sys
import tempfile
import time

from before_blocks_e2e import publish
from failover_e2e import run_update

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import lan_cache  # noqa: E402

HOST = "updates.pellarin.test"
CACHE_NAME = "lancache." + HOST
LISTS = ("filelist.list", "filelist.manifest", "filelist.manifest.sig", "filelist.blocks", "filelist.blocks.sig")
INSTALLATIONS = 3


# Bytes and text of a given variant: the same variant gives the same bytes in every run.
def noise(n, variant):
    return random.Random(variant).randbytes(n)


def text(n, variant):
    rng = random.Random(variant)
    words = [b"castle ", b"river ", b"sword ", b"gold ", b"quest\r\n", b"npc=%d " % rng.randrange(99)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])


def changed(data, at, length, variant):
    return data[:at] + noise(length, variant) + data[at + length:]


# The releases: a large archive changed in a few places from one to the next, a compressible
# file, and small files that come and go.
BIG_1 = noise(6 << 20, 1)
LEVELS_1 = text(600 << 10, 2)
OLD = {"big.pak": changed(changed(BIG_1, 1300000, 3000, 3), 4400000, 70000, 4),
       "data/levels.dat": changed(LEVELS_1, 300000, 500, 5), "a.txt": b"unchanged\r\n"}
RELEASE_1 = {"big.pak": BIG_1, "data/levels.dat": LEVELS_1, "data/new.txt": b"new in the first release\r\n" * 9,
             "a.txt": b"unchanged\r\n"}
RELEASE_2 = dict(RELEASE_1, **{"big.pak": changed(BIG_1, 2500000, 9000, 6), "data/extra.bin": noise(200000, 7)})


class Cafe:
    """The publication's directory, the origin and (optionally) the cache, on addresses of their
    own, and the names of this run's namespace."""

    def __init__(self, cache=True):
        self.dir = tempfile.mkdtemp(prefix="pellarin-cafe-")
        self.www = os.path.join(self.dir, "www")
        os.makedirs(self.www)
        self.names = lan_cache.PrivateNames()
        self.origin_address, self.cache_address, self.spare_address = lan_cache.free_addresses(3)
        self.origin = lan_cache.start_origin(os.path.join(self.dir, "origin"), self.www, self.origin_address)
        self.cache = None
        if cache:
            self.cache = lan_cache.start_cache(os.path.join(self.dir, "cache"), self.cache_address, HOST,
                                               self.origin_address + ":80")
        self.names.set({HOST: self.origin_address, CACHE_NAME: self.cache_address})

    def publish(self, ctx, files):
        release = os.path.join(self.dir, "release")
        shutil.rmtree(release, ignore_errors=True)
        for relative, data in files.items():
            path = os.path.join(release, *relative.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        publish(ctx, release, self.www, signed=True)

    def install(self, ctx, files):
        inst = ctx.install(None, program=os.path.join(ctx.build, "tests", "keyed", "Pellarin.exe"))
        inst.write("updatelist.ini", b"# the cafe's server\r\n1;1;cafe;%s;80\r\n" % HOST.encode())
        for relative, data in files.items():
            inst.write(relative, data)
        return inst

    def stop(self):
        self.names.reset()
        for server in (self.cache, self.origin):
            if server is not None:
                server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def differences(inst, files):
    return ["%s is not the release's" % relative for relative, data in files.items() if inst.read(relative) != data]


def objects_of(log):
    return [e for e in log if "/objects/" in e["uri"]]


def judge(what, problems):
    print("cache: %s: %s" % (what, "; ".join(problems) or "ok"), flush=True)
    if problems:
        raise AssertionError("%s: %s" % (what, "; ".join(problems)))


def update_in_turn(ctx, cafe, installations, files, release):
    """Updates each installation in turn through the cache; returns what went wrong and prints
    what crossed from the origin for each."""
    problems = []
    crossed = set()
    for number, inst in enumerate(installations, 1):
        cafe.origin.clear_log()
        cafe.cache.clear_log()
        started = time.time()
        problems += ["%s %d: %s" % (release, number, p) for p in run_update(ctx, inst) + differences(inst, files)]
        origin, cache = cafe.origin.log(), cafe.cache.log()
        for name in LISTS:
            asked = sum(e["uri"].endswith("/" + name) for e in origin)
            if asked != 1:
                problems.append("%s %d: %s asked of the origin %d times" % (release, number, name, asked))
        not_objects = [e["uri"] for e in cache if "/objects/" not in e["uri"]]
        if not_objects:
            problems.append("%s %d: the cache was asked for %s" % (release, number, ", ".join(not_objects)))
        if any("/release/" in e["uri"] for e in origin):
            problems.append("%s %d: release files were fetched: %s" % (release, number, origin))
        if any(e["host"] != HOST for e in origin + cache):
            problems.append("%s %d: a request with another Host: %s" % (release, number, origin + cache))
        fills = objects_of(origin)
        # A slice crosses the line once for the whole cafe: the first installation fills it.
        for e in fills:
            if (e["uri"], e["range"]) in crossed:
                problems.append("%s %d: %s %s crossed again" % (release, number, e["uri"], e["range"]))
            crossed.add((e["uri"], e["range"]))
        if number > 1 and fills:
            problems.append("%s %d: %d object requests reached the origin" % (release, number, len(fills)))
        print("cache: %s, installation %d: %.1f s, %d bytes of objects from the origin, %d from the cache "
              "(%d requests, %d hits)" % (release, number, time.time() - started, sum(e["bytes"] for e in fills),
                                          sum(e["bytes"] for e in objects_of(cache)), len(cache),
                                          sum(e.get("cache") == "HIT" for e in cache)), flush=True)
    return problems


def scenario_cafe_updates_through_its_cache(ctx):
    """Installations update in turn through the cache, then again after a new release in place."""
    cafe = Cafe()
    installations = []
    try:
        cafe.publish(ctx, RELEASE_1)
        installations = [cafe.install(ctx, OLD) for _ in range(INSTALLATIONS)]
        problems = update_in_turn(ctx, cafe, installations, RELEASE_1, "first release")
        cafe.publish(ctx, RELEASE_2)
        problems += update_in_turn(ctx, cafe, installations, RELEASE_2, "second release")
        judge("a cafe of %d installations" % INSTALLATIONS, problems)
    finally:
        for inst in installations:
            inst.quit_platform()
            inst.remove()
        cafe.stop()


def update_from_server(ctx, cafe, what):
    """One installation updates the first release with whatever cache the names give; it must
    take every object from the server itself."""
    cafe.origin.clear_log()
    inst = cafe.install(ctx, OLD)
    try:
        started = time.time()
        problems = run_update(ctx, inst) + differences(inst, RELEASE_1)
        elapsed = time.time() - started
        origin = cafe.origin.log()
        if not objects_of(origin):
            problems.append("no object came from the server")
        if any("/release/" in e["uri"] for e in origin):
            problems.append("release files were fetched: %s" % [e["uri"] for e in origin if "/release/" in e["uri"]])
        print("cache: %s: %.1f s from start to hand-off" % (what, elapsed), flush=True)
        return problems
    finally:
        inst.quit_platform()
        inst.remove()


def scenario_a_failing_cache_is_routed_around(ctx):
    """A cache that is down, one whose machine is off, one that damages bytes, a name service that
    never answers."""
    cafe = Cafe(cache=False)
    silent = corrupting = None
    try:
        cafe.publish(ctx, RELEASE_1)
        problems = []
        # Nothing listens where the name points: connections are refused.
        cafe.names.set({HOST: cafe.origin_address, CACHE_NAME: cafe.spare_address})
        problems += ["cache down: " + p for p in update_from_server(ctx, cafe, "a cache that is down")]

        # Nothing answers there at all: a connection would wait for minutes.
        silent_address = os.environ.get("PELLARIN_SILENT_ADDRESS")
        if silent_address:
            cafe.names.set({HOST: cafe.origin_address, CACHE_NAME: silent_address})
            problems += ["cache's machine off: " + p
                         for p in update_from_server(ctx, cafe, "a cache whose machine is off")]
        else:
            print("cache: NOT RUN a cache whose machine is off: no network namespace of the run's own", flush=True)

        corrupting = lan_cache.CorruptingCache(cafe.cache_address, cafe.origin_address + ":80")
        cafe.names.set({HOST: cafe.origin_address, CACHE_NAME: cafe.cache_address})
        problems += ["damaging cache: " + p for p in update_from_server(ctx, cafe, "a cache that damages bytes")]
        if not corrupting.requests:
            problems.append("damaging cache: it was never asked")

        # The server's name from the hosts file, the cache's from a name server that is silent.
        silent = lan_cache.SilentNameService()
        cafe.names.set({HOST: cafe.origin_address}, name_server=silent.address)
        problems += ["silent name service: " + p
                     for p in update_from_server(ctx, cafe, "a name service that never answers")]
        if not silent.queries:
            problems.append("silent name service: the cache's name was never asked for")
        judge("a failing cache", problems)
    finally:
        if corrupting is not None:
            corrupting.stop()
        if silent is not None:
            silent.stop()
        cafe.stop()


SCENARIOS = [scenario_cafe_updates_through_its_cache, scenario_a_failing_cache_is_routed_around]
