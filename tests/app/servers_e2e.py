"""End to end: the platform updated from each real web server an operator may use (nginx,
lighttpd, Apache httpd; Debian's packages), started on a loopback port with the configuration
the README gives, serving a file with a GBK name in a directory with a GBK name under the raw
GBK path the updater requests."""

import os
import shutil
import sys
import tempfile

from failover_e2e import run_update
from harness import filelist

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from web_servers import KINDS, Unavailable, WebServer  # noqa: E402

A_DAT, TOWN = b"alpha " * 40, b"town map " * 30
# Each name holds a GBK byte that UTF-8 never uses (龙 is C1 FA, 蓝 C0 B6): a server that takes
# only UTF-8 paths refuses them.
GBK_DIR, GBK_FILE = "龙城", "蓝图.map"


def publish(www):
    """Writes a small release of the platform below www, names stored as their GBK bytes, as
    pellarin-publish stores them on Linux."""
    plat = os.path.join(www, "kv9update", "plat")
    town_dir = os.path.join(plat.encode(), b"release", GBK_DIR.encode("gbk"))
    os.makedirs(town_dir)
    with open(os.path.join(plat, "filelist.list"), "wb") as f:
        f.write(filelist([("\\", "a.dat", A_DAT), ("\\", GBK_DIR, None), (GBK_DIR, GBK_FILE, TOWN)]))
    with open(os.path.join(plat, "release", "a.dat"), "wb") as f:
        f.write(A_DAT)
    with open(os.path.join(town_dir, GBK_FILE.encode("gbk")), "wb") as f:
        f.write(TOWN)


def scenario_gbk_names_from_each_server(ctx):
    """Each server in turn (the program runs once at a time): the update installs both files,
    the GBK one under its name."""
    failed = []
    for kind in KINDS:
        directory = tempfile.mkdtemp(prefix="pellarin-%s-" % kind)
        inst = ctx.install(None)
        server = None
        try:
            publish(os.path.join(directory, "www"))
            try:
                server = WebServer(kind, directory)
            except Unavailable as e:
                print("servers: %s: not tried: %s" % (kind, e), flush=True)
                continue
            inst.write("updatelist.ini", b"# %s\r\n1;1;%s;127.0.0.1;%d\r\n" % (kind.encode(), kind.encode(),
                                                                                server.port))
            problems = run_update(ctx, inst)
            if inst.read("a.dat") != A_DAT:
                problems.append("a.dat was not installed")
            if inst.read("%s/%s" % (GBK_DIR, GBK_FILE)) != TOWN:
                problems.append("%s/%s was not installed" % (GBK_DIR, GBK_FILE))
            print("servers: %s: %s" % (kind, "; ".join(problems) or "ok"), flush=True)
            if problems:
                failed.append(kind)
        finally:
            inst.quit_platform()
            if server is not None:
                server.stop()
            inst.remove()
            shutil.rmtree(directory, ignore_errors=True)
    if failed:
        raise AssertionError("the update failed from: %s" % ", ".join(failed))


SCENARIOS = [scenario_gbk_names_from_each_server]
