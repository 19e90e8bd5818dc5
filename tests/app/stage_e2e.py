"""End to end: an installation is always one whole release. Escape at random moments of a busy
update, the process killed at random moments, a file held open by a running program at the
switch, and a disk too small for the update: each leaves the old release or the new one, never
a mix, and the next start completes the update without fetching again what was staged."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

from harness import UpdateServer, Wine, filelist, find_window, wait_for, window_gone, xdotool

PLAT_TITLE = "自动更新程序 大厅plat"
RELEASE = "/kv9update/plat/release/"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def staged_name(local):
    """The staged file's name of an installation path ("\\" separated), as the updater names it:
    64-bit FNV-1a of the path with its ASCII letters made lower case, in a directory named by its
    first two digits."""
    h = 14695981039346656037
    for c in local.lower().encode("gbk"):
        h = ((h ^ c) * 1099511628211) % (1 << 64)
    return "%02x/%016x.stg" % (h >> 56, h)


def busy_release(edition, extra=False):
    """Four hundred small files in four directories (and, given extra, twenty in a new one): the
    files a server serves, and what the installation holds with this release, by relative path."""
    rows, files, expected = [("\\", "d%d" % d, None) for d in range(4)], {}, {}
    dirs = [("d%d" % d, 100) for d in range(4)]
    if extra:
        rows.append(("\\", "extra", None))
        dirs.append(("extra", 20))
    for directory, count in dirs:
        for i in range(count):
            data = b"%s %s %d " % (edition, directory.encode(), i) * (20 + i % 40)
            rows.append((directory, "f%03d.dat" % i, data))
            files[RELEASE + "%s/f%03d.dat" % (directory, i)] = data
            expected["%s/f%03d.dat" % (directory, i)] = data
    files["/kv9update/plat/filelist.list"] = filelist(rows)
    return files, expected


def which_release(inst, old, new):
    """"the old release" or "the new release" when the installation holds exactly that release's
    files, "a mix" (with how many files of each) otherwise."""
    on_disk = {relative: inst.read(relative) for relative in set(old) | set(new)}
    if all(on_disk[r] == old.get(r) for r in on_disk):
        return "the old release"
    if all(on_disk[r] == new.get(r) for r in on_disk):
        return "the new release"
    return "a mix (%d files new, %d old)" % (sum(on_disk[r] == new.get(r) for r in new),
                                             sum(on_disk[r] == old.get(r) for r in old))


def staged(inst, target="plat"):
    """The staged files of target, as "directory/name"."""
    stage = inst.path("updatetmp", target, "stage")
    return {os.path.relpath(os.path.join(top, name), stage) for top, _, names in os.walk(stage) for name in names}


def refetched(requests, names):
    """The release files among requests whose staged copies names held."""
    return [r for r in requests if r.startswith(RELEASE) and staged_name(r[len(RELEASE):].replace("/", "\\")) in names]


def platform_starts(inst):
    return [l for l in inst.record() if l.startswith("start ") and "(holding)" not in l]


def finish_update(ctx, inst, *args):
    """Starts the program and waits until the launcher and then the shadow have ended."""
    ctx.wine.start(inst.path("Pellarin.exe"), *args).wait(45)
    check(wait_for(lambda: not inst.processes(), 60, 0.1), "the update did not end within 60 s")


def moments():
    """A generator of random moments, started with a number printed here; the same number in
    PELLARIN_E2E_MOMENTS repeats a run's moments."""
    number = int(os.environ.get("PELLARIN_E2E_MOMENTS", str(int(time.time()))))
    print("stage: moments %d (PELLARIN_E2E_MOMENTS)" % number, flush=True)
    return random.Random(number)


def scenario_escape_at_random_moments(ctx):
    """Escape at a random moment of an update of 420 files (every answer held back 0.1 s), three
    times: the installation is then the old release or the new one, and the next start ends on
    the new one without asking again for any file that was staged."""
    rng = moments()
    _, old = busy_release(b"old")
    files, new = busy_release(b"new", extra=True)
    server = UpdateServer(files, delay=0.1)
    try:
        for run in range(3):
            inst = ctx.install(server)
            try:
                for relative, data in old.items():
                    inst.write(relative, data)
                ctx.wine.start(inst.path("Pellarin.exe"))
                win = find_window(PLAT_TITLE, 45)
                check(win, "no dialog")
                delay = rng.uniform(0.5, 7.0)
                time.sleep(delay)
                xdotool("windowfocus", "--sync", win)
                xdotool("key", "Escape")
                check(window_gone(PLAT_TITLE, 5), "the window stayed")
                check(wait_for(lambda: not inst.processes(), 20, 0.05), "processes still running after 20 s")
                state = which_release(inst, old, new)
                check(state in ("the old release", "the new release"), "after Escape at %.2f s: %s" % (delay, state))
                kept, before = staged(inst), len(server.requests())
                finish_update(ctx, inst)
                check(which_release(inst, old, new) == "the new release",
                      "the next start ended on %s" % which_release(inst, old, new))
                again = refetched(server.requests()[before:], kept)
                check(not again, "staged files fetched again: %s" % again[:5])
                print("stage: Escape at %.2f s: %s, %d files staged; the next start fetched %d files"
                      % (delay, state, len(kept), len([r for r in server.requests()[before:] if r.startswith(RELEASE)])),
                      flush=True)
            finally:
                ctx.wine.stop_all()
                inst.quit_platform()
                inst.remove()
    finally:
        server.close()


def scenario_kill_at_random_moments(ctx):
    """The running updater (its shadow's Wine process) killed at a random moment, four times:
    twice while it fetches, twice right when its stage is complete, where the switch runs. The
    next start ends on the new release exactly, asking again only for files that were in flight."""
    rng = moments()
    _, old = busy_release(b"old")
    files, new = busy_release(b"new", extra=True)
    server = UpdateServer(files, delay=0.05)
    try:
        for run in range(4):
            inst = ctx.install(server)
            try:
                for relative, data in old.items():
                    inst.write(relative, data)
                ctx.wine.start(inst.path("Pellarin.exe"))
                check(find_window(PLAT_TITLE, 45), "no dialog")
                if run % 2 == 0:
                    delay = rng.uniform(0.3, 4.0)
                    what = "after %.2f s" % delay
                else:
                    wait_for(lambda: len(staged(inst)) >= len(new), 60, 0.005)
                    delay = rng.uniform(0.0, 0.1)
                    what = "%.3f s after the stage was complete" % delay
                time.sleep(delay)
                shadows = [pid for pid in inst.processes() if b"Pellarin.san" in open("/proc/%d/cmdline" % pid, "rb").read()]
                for pid in shadows:
                    os.kill(pid, signal.SIGKILL)
                check(wait_for(lambda: not inst.processes(), 20, 0.05), "processes still running after the kill")
                kept, before = staged(inst), len(server.requests())
                state = which_release(inst, old, new)
                finish_update(ctx, inst)
                check(which_release(inst, old, new) == "the new release", "killed %s (%s), the next start ended on %s"
                      % (what, state, which_release(inst, old, new)))
                # A file in flight was cut short in its place in the stage: at most those of the
                # eight transfers are asked for again.
                again = refetched(server.requests()[before:], kept)
                check(len(again) <= 8, "staged files fetched again: %s" % again)
                check(inst.read("updatetmp/switch.journal") is None, "a journal was left")
                print("stage: killed %s: %s on disk, %d files staged; the next start ended on the new release, "
                      "asking again for %d of them" % (what, state, len(kept), len(again)), flush=True)
            finally:
                ctx.wine.stop_all()
                inst.quit_platform()
                inst.remove()
    finally:
        server.close()


def scenario_file_held_at_the_switch(ctx):
    """The platform runs a game that holds one of its files open without sharing: the game's
    update leaves the old release in place and is not told to the platform as done. Once the
    game has ended, the next start switches the staged release in without fetching anything."""
    base = "/kv9update/7/"
    old = {"a.dat": b"alpha, first", "b.dat": b"bravo, first", "c.dat": b"charlie, first"}
    new = {"a.dat": b"alpha, second", "b.dat": b"bravo, second", "c.dat": b"charlie, second"}
    files = {base + "release/" + name: data for name, data in new.items()}
    files[base + "filelist.list"] = filelist([("\\", name, data) for name, data in sorted(new.items())])
    server = UpdateServer(files)
    inst = ctx.install(server)
    platform = Wine()
    try:
        for name, data in old.items():
            inst.write(name, data)
        platform.start(inst.path("Tarsuvio.exe"), "run", env={"TARSUVIO_HOLD": "b.dat", "TARSUVIO_LIFETIME_MS": "120000"})
        check(wait_for(lambda: any("(holding)" in l for l in inst.record()), 15), "the game did not hold its file")
        finish_update(ctx, inst, "7,1")
        check({n: inst.read(n) for n in old} == old, "the installation changed: %s" % {n: inst.read(n) for n in old})
        check(len(staged(inst, "7")) == 3, "staged: %s" % staged(inst, "7"))
        check(not [l for l in inst.record() if l.startswith("message")], "the platform was told of the update")
        inst.quit_platform()
        platform.stop_all()
        os.remove(inst.path("tarsuvio-quit"))

        platform.start(inst.path("Tarsuvio.exe"), "run", env={"TARSUVIO_LIFETIME_MS": "120000"})
        check(wait_for(lambda: len(platform_starts(inst)) == 1, 15), "the platform did not start")
        before = len(server.requests())
        finish_update(ctx, inst, "7,1")
        check({n: inst.read(n) for n in new} == new, "the next start did not switch the release in: %s, %s, %s"
              % ({n: inst.read(n) for n in new}, server.requests()[before:], inst.record()))
        check(server.requests()[before:] == [base + "filelist.list", base + "filelist.blocks"],
              "requests: %s" % server.requests()[before:])
        check(wait_for(lambda: [l for l in inst.record() if l.startswith("message")], 5), "the platform was not told")
    finally:
        inst.quit_platform()
        platform.stop_all()
        ctx.wine.stop_all()
        server.close()
        inst.remove()


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def on_tmpfs(inst, size_mib):
    """Moves the installation onto a tmpfs of its own of size_mib MiB."""
    saved = tempfile.mkdtemp(prefix="pellarin-e2e-saved-")
    for name in os.listdir(inst.dir):
        shutil.move(inst.path(name), saved)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % size_mib, "tmpfs", inst.dir], check=True)
    for name in os.listdir(saved):
        shutil.move(os.path.join(saved, name), inst.dir)
    os.rmdir(saved)


def unmount(inst):
    if subprocess.run(["umount", inst.dir], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["umount", "-l", inst.dir], stderr=subprocess.DEVNULL)


def scenario_disk_too_small(ctx):
    """The installation on a small tmpfs and an update of 48 MiB that cannot fit beside what is
    there: once counted from the answers' sizes (64 MiB), once found by writes the disk refuses
    (96 MiB, filled by another program meanwhile). Each time the installation is as it was, the
    free space back within 1 MiB, and the next start with room made completes the update."""
    if os.geteuid() != 0:
        print("stage: disk_too_small left out: mounting a tmpfs needs root", flush=True)
        return
    mib = 1024 * 1024
    old = {"pak%d.dat" % i: bytes([i]) * mib for i in range(6)}
    new = {"pak%d.dat" % i: bytes([0x80 + i]) * (8 * mib) for i in range(6)}
    for filled in (False, True):
        files = {RELEASE + name: data for name, data in new.items()}
        files["/kv9update/plat/filelist.list"] = filelist([("\\", n, d) for n, d in sorted(old.items())])
        # Each answer waits a little, so the disk is filled before the first body arrives.
        server = UpdateServer(files, delay=0.3 if filled else None)
        inst = ctx.install(server)
        mounted = False
        try:
            # Filled meanwhile, the disk has room for the update when the run counts it.
            on_tmpfs(inst, 96 if filled else 64)
            mounted = True
            for name, data in old.items():
                inst.write(name, data)
            # A first start with nothing to do makes the work files every start has.
            finish_update(ctx, inst)
            inst.quit_platform()
            server.files["/kv9update/plat/filelist.list"] = filelist([("\\", n, d) for n, d in sorted(new.items())])
            free_before = free_bytes(inst.dir)
            filler = inst.path("filler.bin")
            if filled:
                def fill():
                    with open(filler, "wb") as f:
                        f.write(b"\0" * max(0, free_bytes(inst.dir) - 2 * mib))
                first_file = [False]

                def fill_once():
                    if not first_file[0] and any(r.startswith(RELEASE) for r in server.requests()):
                        first_file[0] = True
                        fill()
                    return first_file[0]
            ctx.wine.start(inst.path("Pellarin.exe"))
            check(find_window(PLAT_TITLE, 45), "no dialog")
            if filled:
                check(wait_for(fill_once, 30, 0.01), "no file was asked for")
            check(wait_for(lambda: not inst.processes(), 60, 0.1), "the update did not end within 60 s")
            if filled:
                os.remove(filler)
            what = "the disk filled meanwhile" if filled else "counted from the answers"
            check({n: inst.read(n) for n in old} == old, "%s: the installation changed" % what)
            free_after = free_bytes(inst.dir)
            check(abs(free_after - free_before) <= mib, "%s: free space %d bytes before, %d after"
                  % (what, free_before, free_after))
            print("stage: no room (%s): the installation as it was, free space %+d bytes" %
                  (what, free_after - free_before), flush=True)
            inst.quit_platform()
            subprocess.run(["mount", "-o", "remount,size=160m", inst.dir], check=True)
            finish_update(ctx, inst)
            check({n: inst.read(n) for n in new} == new, "%s: the next start with room did not complete" % what)
        finally:
            ctx.wine.stop_all()
            inst.quit_platform()
            server.close()
            if mounted:
                unmount(inst)
            inst.remove()


SCENARIOS = [scenario_escape_at_random_moments, scenario_kill_at_random_moments, scenario_file_held_at_the_switch,
             scenario_disk_too_small]
