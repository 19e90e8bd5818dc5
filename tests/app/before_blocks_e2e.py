"""End to end: the updaters installations already hold against a publication of objects. The
programs in tests/fixtures/updater-before-blocks were built before the updater knew of block
data, those in tests/fixtures/updater-before-objects when it knew per-path block data (block
lists of version 1) and not objects; every installation updates itself with the updater it has,
so each must still update from what the publisher writes now: the latter meets a block list of a
version it does not read and fetches every file whole from release/. The Windows publisher writes
the publication (signed with test key A for the keyed programs, unsigned for the keyless ones)
and nginx serves it, as an operator would."""

import os
import random
import shutil
import subprocess
import sys
import tempfile

from failover_e2e import run_update

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from web_servers import WebServer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FIXTURES = [("before blocks", os.path.join(ROOT, "tests", "fixtures", "updater-before-blocks")),
            ("before objects", os.path.join(ROOT, "tests", "fixtures", "updater-before-objects"))]
KEY_A = os.path.join(ROOT, "tests", "support", "keys", "test-key-a.pem")


def release_files():
    """The new release and the older copies the installation holds: a large file with two blocks
    rewritten (it gets block data), a small changed file, and a new file in a new directory."""
    rng = random.Random(18)
    big = bytes(rng.getrandbits(8) for _ in range(5 * 65536 + 1234))
    old_big = bytearray(big)
    for at in (70000, 200000):
        old_big[at:at + 4096] = bytes(4096)
    new = {"big.pak": big, "a.dat": b"alpha, second edition\r\n" * 30, "data/b.txt": b"bravo\r\n" * 50}
    old = {"big.pak": bytes(old_big), "a.dat": b"alpha, first edition\r\n"}
    return new, old


def publish(ctx, release, www, signed):
    """Runs the build's Windows publisher on release into www; returns what it printed."""
    exe = os.path.join(ctx.build, "tools", "pellarin-publish.exe")
    args = ["wine", exe] + (["--sign-key", "Z:" + KEY_A] if signed else []) + ["Z:" + release, "plat", "Z:" + www]
    done = subprocess.run(args, capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("the publisher failed: %s" % done.stderr.decode(errors="replace"))
    return done.stdout.decode(errors="replace")


def check_program(ctx, program, signed):
    """One update by program from a fresh publication; returns what went wrong."""
    new, old = release_files()
    directory = tempfile.mkdtemp(prefix="pellarin-before-blocks-")
    release, www = os.path.join(directory, "release"), os.path.join(directory, "www")
    inst = ctx.install(None, program=program)
    server = None
    problems = []
    try:
        for relative, data in new.items():
            path = os.path.join(release, *relative.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        printed = publish(ctx, release, www, signed)
        plat = os.path.join(www, "kv9update", "plat")
        with open(os.path.join(plat, "filelist.blocks"), "rb") as f:
            blocks = f.read()
        # The publication must hold what today's program has never seen: objects for every file.
        rows = [line.split(b" ") for line in blocks.split(b"\r\n") if line.startswith(b"file ")]
        objects = [os.path.join(plat, "objects", r[2][:2].decode(), r[2].decode() + ".dat") for r in rows]
        if len(rows) != len(new) or not all(os.path.exists(o) for o in objects):
            problems.append("no objects for every file: %s" % printed.strip())
        if signed != os.path.exists(os.path.join(plat, "filelist.blocks.sig")):
            problems.append("filelist.blocks.sig %s" % ("missing" if signed else "in an unsigned publication"))
        server = WebServer("nginx", directory, access_log=True)
        inst.write("updatelist.ini", b"# nginx\r\n1;1;nginx;127.0.0.1;%d\r\n" % server.port)
        for relative, data in old.items():
            inst.write(relative, data)
        problems += run_update(ctx, inst)
        for relative, data in new.items():
            if inst.read(relative) != data:
                problems.append("%s was not installed" % relative)
        # Neither knows objects: each changed file came whole from release/, and no object was asked for.
        with open(os.path.join(directory, "nginx-access.log"), "rb") as f:
            asked = [line.split(b" ")[1].decode(errors="replace") for line in f.read().splitlines()]
        for relative in new:
            if asked.count("/kv9update/plat/release/" + relative) != 1:
                problems.append("%s was not fetched whole, once: %s" % (relative, asked))
        if any("/objects/" in a for a in asked):
            problems.append("objects were asked for: %s" % asked)
        serial = inst.read("updatetmp/plat/manifest.serial")
        if signed and not serial:
            problems.append("no serial was recorded: the signed publication was not accepted")
    finally:
        inst.quit_platform()
        if server is not None:
            server.stop()
        inst.remove()
        shutil.rmtree(directory, ignore_errors=True)
    return problems


def scenario_updater_before_blocks(ctx):
    """Each keyless program from an unsigned publication, each keyed one from a signed one."""
    arch = subprocess.run([os.path.join(ROOT, "scripts", "windows-build"), "arch"], capture_output=True,
                          text=True).stdout.strip()
    if arch != "win32":
        print("NOT RUN updater_before_blocks: the fixtures are 32-bit programs and this machine runs %s only"
              % (arch or "no Windows build"), flush=True)
        return
    failed = []
    for when, fixtures in FIXTURES:
        for what, program, signed in (("keyless, unsigned", os.path.join(fixtures, "Pellarin.exe"), False),
                                      ("keyed, signed", os.path.join(fixtures, "keyed", "Pellarin.exe"), True)):
            problems = check_program(ctx, program, signed)
            print("%s: %s: %s" % (when, what, "; ".join(problems) or "ok"), flush=True)
            if problems:
                failed.append("%s, %s" % (when, what))
    if failed:
        raise AssertionError("today's program failed against the new publication: %s" % ", ".join(failed))


SCENARIOS = [scenario_updater_before_blocks]
