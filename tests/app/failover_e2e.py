"""End to end: updates from several servers. Each scenario lists loopback servers in the
scratch installation's "updatelist.ini" and updates the platform; the program picks the first
server at random, so every check holds whichever server it picks. The server that should fail
first is listed three times (one server, however often listed, is tried once), so that it is
usually picked first and the way over to the next server is what most runs take; each run
prints which way it went.

With the keyed test program (tests/keyed/Pellarin.exe), publications are refused for an older
serial or a bad signature; a refusal counts as a failed server."""

import os
import socket

from harness import UpdateServer, filelist, wait_for
from signed_e2e import SERIAL, Publication, flip

A_DAT, B_DAT = b"alpha " * 40, b"bravo " * 30
LIST = "/kv9update/plat/filelist.list"
RELEASE = "/kv9update/plat/release/"
BLOCKS = "/kv9update/plat/filelist.blocks"


def closed_port():
    """A loopback port where nothing listens: connections to it are refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def release(files_fail=()):
    """The served tree of a small release of the platform; the paths in files_fail answer 404."""
    tree = {LIST: filelist([("\\", "a.dat", A_DAT), ("\\", "data", None), ("data", "b.dat", B_DAT)]),
            RELEASE + "a.dat": A_DAT, RELEASE + "data/b.dat": B_DAT}
    return {path: data for path, data in tree.items() if path not in files_fail}


def server_list(ports):
    """ "updatelist.ini" naming the loopback ports in this order, plus a row of another line
    type for the first, which must never be asked."""
    rows = ["# failover test", "90;2;other line;127.0.0.1;%d" % ports[0]]
    rows += ["%d;1;server %d;127.0.0.1;%d" % (i + 1, i + 1, port) for i, port in enumerate(ports)]
    return ("\r\n".join(rows) + "\r\n").encode()


def run_update(ctx, inst):
    """Starts the program for the platform as the platform would and waits until its processes
    have ended and the hand-off has started the platform. Returns what went wrong."""
    ctx.wine.start(inst.path("Pellarin.exe")).wait(20)
    if not wait_for(lambda: not inst.processes(), 60, 0.1):
        return ["the update did not end within 60 s"]
    if not wait_for(lambda: [l for l in inst.record() if l.startswith("start ")], 10):
        return ["the platform was not started"]
    return []


def installed(inst):
    return inst.read("a.dat") == A_DAT and inst.read("data/b.dat") == B_DAT


def judge(what, problems):
    print("failover: %s: %s" % (what, "; ".join(problems) or "ok"), flush=True)
    if problems:
        raise AssertionError("%s: %s" % (what, "; ".join(problems)))


def scenario_first_server_refuses(ctx):
    """The first server refuses connections, the second serves: the update completes from the
    second, which is asked for the list once."""
    live = UpdateServer(release())
    inst = ctx.install(None)
    dead = closed_port()
    try:
        inst.write("updatelist.ini", server_list([dead, dead, dead, live.port]))
        problems = run_update(ctx, inst)
        requests = live.requests()
        if requests.count(LIST) != 1:
            problems.append("list requests to the server that serves: %s" % requests)
        if sorted(requests[1:]) != [BLOCKS, RELEASE + "a.dat", RELEASE + "data/b.dat"]:
            problems.append("requests: %s" % requests)
        if not installed(inst):
            problems.append("the release was not installed")
        judge("refused connections", problems)
    finally:
        inst.quit_platform()
        live.close()
        inst.remove()


def scenario_first_server_has_no_list(ctx):
    """The first server answers 404 for the list: the second is used for the list and every
    file, and neither is asked for the list more than once."""
    empty, live = UpdateServer({}), UpdateServer(release())
    inst = ctx.install(None)
    try:
        inst.write("updatelist.ini", server_list([empty.port, empty.port, empty.port, live.port]))
        problems = run_update(ctx, inst)
        if empty.requests() not in ([], [LIST]):
            problems.append("requests to the server without the list: %s" % empty.requests())
        requests = live.requests()
        if requests[:1] != [LIST] or sorted(requests[1:]) != [BLOCKS, RELEASE + "a.dat", RELEASE + "data/b.dat"]:
            problems.append("requests to the server with the list: %s" % requests)
        if not installed(inst):
            problems.append("the release was not installed")
        judge("404 for the list (%s)" % ("first server passed over" if empty.requests() else
                                         "second server picked first"), problems)
    finally:
        inst.quit_platform()
        empty.close()
        live.close()
        inst.remove()


def scenario_every_server_down(ctx):
    """Two servers refuse connections and one has no list: each is tried once, nothing is
    installed, the window closes by itself and the platform is started on the files it has."""
    empty = UpdateServer({})
    inst = ctx.install(None)
    dead1, dead2 = closed_port(), closed_port()
    try:
        inst.write("a.dat", b"old")
        inst.write("updatelist.ini", server_list([dead1, empty.port, dead2, dead1]))
        problems = run_update(ctx, inst)
        if empty.requests() != [LIST]:
            problems.append("requests to the server without the list: %s" % empty.requests())
        if inst.read("a.dat") != b"old" or inst.read("data/b.dat") is not None:
            problems.append("the installation changed")
        starts = [l for l in inst.record() if l.startswith("start ")]
        if len(starts) != 1 or not starts[0].endswith(" run"):
            problems.append("platform starts: %s" % starts)
        judge("every server down", problems)
    finally:
        inst.quit_platform()
        empty.close()
        inst.remove()


def scenario_file_fails_on_the_server_of_the_list(ctx):
    """The first server serves the list but not a.dat; the second serves everything. The run
    takes every file from the server that served its list: when that is the first, a.dat
    fails, nothing of the release is put in place, and the second is never asked for anything."""
    broken, whole = UpdateServer(release(files_fail=[RELEASE + "a.dat"])), UpdateServer(release())
    inst = ctx.install(None)
    try:
        inst.write("updatelist.ini", server_list([broken.port, broken.port, broken.port, whole.port]))
        problems = run_update(ctx, inst)
        asked = [s for s in (broken, whole) if s.requests()]
        if len(asked) != 1:
            problems.append("requests to both servers: %s and %s" % (broken.requests(), whole.requests()))
        elif asked[0] is broken:
            if sorted(broken.requests()) != sorted([LIST, BLOCKS, RELEASE + "a.dat", RELEASE + "data/b.dat"]):
                problems.append("requests: %s" % broken.requests())
            if inst.read("a.dat") is not None or inst.read("data/b.dat") is not None:
                problems.append("installed: a.dat %s, data/b.dat %s" % (inst.read("a.dat") is not None,
                                                                       inst.read("data/b.dat") == B_DAT))
        elif not installed(inst):
            problems.append("the release was not installed from the second server")
        judge("a file failing (%s)" % ("list from the first server" if broken.requests() else
                                       "second server picked first"), problems)
    finally:
        inst.quit_platform()
        broken.close()
        whole.close()
        inst.remove()


def signed_cases():
    """(what, first server's publication, second server's, serial record before, accepted)."""
    older = Publication("plat", serial=SERIAL - 1)
    bad = Publication("plat")
    bad.sig = flip(bad.sig, 20)
    return [
        ("keyed, older serial on the first server", older, Publication("plat"), b"%d\n" % SERIAL, True),
        ("keyed, a bad signature on the first, an older serial on the second", bad, older, b"%d\n" % SERIAL,
         False),
    ]


def scenario_signed_failover(ctx):
    """A refused publication counts as a failed server: the next server's is installed, never a
    file of the refused one, and failover never goes back to an older serial. Refused on every
    server, nothing is installed and the platform is started on the files it has."""
    keyed = os.path.join(ctx.build, "tests", "keyed", "Pellarin.exe")
    # The program's work files and the stand-in platform's record; everything else is judged.
    work = {"Pellarin.san", "updatetmp", "updatetmp/plat", "updatetmp/plat/filelist.list",
            "updatetmp/plat/filelist.manifest", "updatetmp/plat/filelist.manifest.sig", "tarsuvio-record.txt"}
    for what, first_pub, second_pub, record, accepted in signed_cases():
        first, second = UpdateServer(first_pub.served()), UpdateServer(second_pub.served())
        inst = ctx.install(None, program=keyed)
        try:
            inst.write("updatetmp/plat/manifest.serial", record)
            inst.write("a.dat", b"alpha, first edition\r\n")
            inst.write("updatelist.ini", server_list([first.port, first.port, first.port, second.port]))
            before = inst.snapshot(but=work)
            problems = run_update(ctx, inst)
            files_from = [name for name, s in (("first", first), ("second", second))
                          if any(r.startswith(RELEASE) for r in s.requests())]
            for name, s in (("first", first), ("second", second)):
                if s.requests().count(LIST) > 1:
                    problems.append("the %s server was asked for the list %d times" % (name, s.requests().count(LIST)))
            if accepted:
                if files_from != ["second"]:
                    problems.append("files asked of: %s" % files_from)
                if inst.read("a.dat") != Publication("plat").files["release/a.dat"]:
                    problems.append("the second server's release was not installed")
                if inst.read("updatetmp/plat/manifest.serial") != b"%d\n" % SERIAL:
                    problems.append("serial record: %r" % inst.read("updatetmp/plat/manifest.serial"))
            else:
                if files_from:
                    problems.append("files asked of: %s" % files_from)
                if first.requests().count(LIST) != 1 or second.requests().count(LIST) != 1:
                    problems.append("not every server was tried: %s and %s" % (first.requests(), second.requests()))
                if inst.snapshot(but=work) != before:
                    problems.append("the installation changed")
            judge("%s (%s)" % (what, "first server tried" if first.requests() else "second server picked first"),
                  problems)
        finally:
            inst.quit_platform()
            first.close()
            second.close()
            inst.remove()


SCENARIOS = [scenario_first_server_refuses, scenario_first_server_has_no_list, scenario_every_server_down,
             scenario_file_fails_on_the_server_of_the_list, scenario_signed_failover]
