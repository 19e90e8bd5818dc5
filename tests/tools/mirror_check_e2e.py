#!/usr/bin/env python3
"""The mirror check end to end: pellarin-publish --check-mirrors against loopback servers that
this test starts (fault_server.py on trees the publisher wrote): one current, one stale (an
older publication), one down, compared with a reference tree; then without a reference, where
the majority decides; natively, a real lighttpd that refuses GBK paths and one set to serve them.
    mirror_check_e2e.py [--wine] PELLARIN-PUBLISH
With --wine the program is the Windows publisher, run with wine; its release names stay ASCII
(it keeps host names, which a Linux web server would not find under the updater's GBK URLs).
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAULT_SERVER = os.path.join(HERE, "..", "support", "fault_server.py")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from web_servers import WebServer  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Check:
    def __init__(self, exe, wine):
        self.command = ["wine", exe] if wine else [exe]
        # The table is in the terminal's charset: the ANSI code page (936) under Wine. JSON is UTF-8.
        self.table_charset = "gbk" if wine else "utf-8"

    def run(self, *args):
        p = subprocess.run(self.command + list(args), capture_output=True)
        charset = "utf-8" if "--json" in args else self.table_charset
        return p.returncode, p.stdout.decode(charset).replace("\r\n", "\n"), p.stderr.decode(charset, "replace")

    def ok(self, *args):
        code, out, err = self.run(*args)
        assert code == 0, (args, code, out, err)
        return out


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Servers:
    """fault_server.py instances, each serving a directory's www, stopped by their pids."""

    def __init__(self):
        self.procs = []

    def start(self, directory):
        self.procs.append(subprocess.Popen([sys.executable, FAULT_SERVER, directory]))
        port_file = os.path.join(directory, "port")
        end = time.time() + 10
        while not os.path.exists(port_file):
            assert time.time() < end, "the fault server did not start"
            time.sleep(0.05)
        return int(open(port_file).read())

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()


def update_list(rows):
    """updatelist.ini for (id, line type, name, port) rows, in GBK with CR LF."""
    text = "# the update servers\r\n" + "".join("%d;%d;%s;127.0.0.1;%d\r\n" % r for r in rows)
    write("updatelist.ini", text.encode("gbk"))


def table_rows(out):
    """The table's server rows as {name: [reachable, list, serial, files, missing, differ, failed]}."""
    rows = {}
    for line in out.split("\n")[2:]:
        if not line:
            break
        cells = line.split()
        rows[cells[1]] = cells[3:10]
    return rows


def objects_of(tree):
    """The object URL paths (index, data file) of each row of the tree's block list, in its order."""
    with open(os.path.join(tree, "www", "kv9update", "plat", "filelist.blocks"), "rb") as f:
        rows = [line.split(b" ") for line in f.read().split(b"\r\n") if line.startswith(b"file ")]
    base = "/kv9update/plat/objects/"
    return [tuple(base + "%s/%s%s" % (r[2][:2].decode(), r[2].decode(), suffix) for suffix in (".idx", ".dat"))
            for r in rows]


def serial_of(tree):
    with open(os.path.join(tree, "www", "kv9update", "plat", "filelist.manifest"), "rb") as f:
        return re.search(rb"\nserial (\d+)\n", f.read()).group(1).decode()


def check_utf8_only_server(check):
    """A lighttpd that keeps its default answers 400 for a GBK path holding a byte UTF-8 never
    uses (龙 is C1 FA): the detail names the cause and where the README says what to set. Set
    so, the same lighttpd serves the publication, though it answers the updater's HTTP/1.0
    Range requests with the whole file, which the check notes."""
    write("v3/龙城/蓝图.map", b"blueprint")
    check.ok("--sign-key", "key.pem", "v3", "plat", "strict/www")
    url = "/kv9update/plat/release/龙城/蓝图.map"
    for utf8_only in (True, False):
        server = WebServer("lighttpd", os.path.abspath("strict"), utf8_only=utf8_only)
        try:
            update_list([(1, 1, "lighttpd", server.port)])
            code, out, err = check.run("--check-mirrors", "updatelist.ini", "plat", "--json")
        finally:
            server.stop()
        problems = json.loads(out)["servers"][0]["problems"]
        notes = json.loads(out)["servers"][0]["notes"]
        if utf8_only:
            assert code == 1 and problems == [{"url": url, "problem": "failed", "detail": (
                'HTTP 400: the server refuses a URL path that is not UTF-8 (as lighttpd can be set to); '
                'see "Web servers" in the README')}], (code, out, err)
        else:
            # The range is asked of the object's data file of the publication's one file.
            (_, probed), = objects_of("strict")
            size = os.path.getsize("strict/www" + probed)
            assert code == 1 and problems == [] and notes == [
                "%s: a Range request for bytes %d-%d got HTTP 200 with the whole file: the server ignores "
                "Range; updaters then fetch whole files instead of the blocks they lack, and start a broken "
                "download over" % (probed, size // 2, min(size - 1, size // 2 + 1023))], (code, out, err)
    print("mirror check: a lighttpd that takes only UTF-8 paths is told apart")


def main():
    args = sys.argv[1:]
    wine = args[:1] == ["--wine"]
    if wine:
        args = args[1:]
    check = Check(os.path.abspath(args[0]), wine)
    work = tempfile.mkdtemp(prefix="pellarin-mirrors-")
    servers = Servers()
    try:
        os.chdir(work)
        # Two releases: the second changes a file and adds one.
        gbk_dir = "data" if wine else "地图"
        write("v1/readme.txt", b"first\r\n")
        write("v1/%s/town.map" % gbk_dir, b"old town")
        shutil.copytree("v1", "v2")
        write("v2/%s/town.map" % gbk_dir, b"new town, larger")
        write("v2/%s/port.map" % gbk_dir, b"port")
        check.ok("--new-key", "key.pem")
        # The stale mirror holds the older publication; the current one got the newer on top of
        # it, as a publisher's own tree does, so its serial is higher.
        check.ok("--sign-key", "key.pem", "v1", "plat", "stale/www")
        shutil.copytree("stale", "current")
        check.ok("--sign-key", "key.pem", "v2", "plat", "current/www")
        shutil.copytree("current", "current2")
        old_serial, new_serial = serial_of("stale"), serial_of("current")
        assert int(old_serial) < int(new_serial)

        current, stale, current2 = servers.start("current"), servers.start("stale"), servers.start("current2")
        down = free_port()

        # With a reference: one current, one stale, one down; a server of line type 2 is not asked.
        update_list([(1, 1, "current", current), (2, 1, "stale", stale), (3, 1, "down", down),
                     (4, 2, "other", current2)])
        code, out, err = check.run("--check-mirrors", "updatelist.ini", "plat", "--reference", "current/www")
        assert code == 1, (code, out, err)
        # Each file counts twice: its release copy, and its object's index and data file.
        assert table_rows(out) == {
            "current": ["yes", "same", new_serial, "9", "0", "0", "0"],
            "stale": ["yes", "differs", old_serial, "6", "0", "0", "0"],
            "down": ["no", "-", "-", "-", "-", "-", "-"],
        }, out
        assert ("\n2 stale 127.0.0.1:%d\n    differs from the reference: filelist.list differs; "
                "filelist.manifest differs (serial %s, older than %s); filelist.blocks differs\n"
                % (stale, old_serial, new_serial)) in out, out
        assert "\n3 down 127.0.0.1:%d\n    unreachable: connection refused\n" % down in out, out
        assert out.endswith("\npellarin-publish: 3 servers: 1 good, 1 differs, 1 unreachable\n"), out
        print(out, flush=True)  # the report as an operator sees it, for the test's log
        # Every file the list names, once, under the updater's raw GBK path, the block list and
        # the objects it names; then one range from the middle of the first object's data file;
        # nothing else (not the older publication's objects kept beside them).
        with open("current/requests.log", "rb") as f:
            requests = f.read().decode("gbk").splitlines()
        base = "GET /kv9update/plat/"
        named = objects_of("current")
        # The range asked: from the middle of the first data file, at most 1 KiB.
        probed = named[0][1]
        probed_size = os.path.getsize("current/www" + probed)
        probe_first, probe_last = probed_size // 2, min(probed_size - 1, probed_size // 2 + 1023)
        kept = [f for _, _, fs in os.walk("current/www/kv9update/plat/objects") for f in fs if f.endswith(".idx")]
        assert len(named) == 3 and len(kept) == 4, (named, kept)
        assert requests == [base + "filelist.list HTTP/1.0", base + "filelist.manifest HTTP/1.0",
                            base + "filelist.manifest.sig HTTP/1.0", base + "release/readme.txt HTTP/1.0",
                            base + "release/%s/port.map HTTP/1.0" % gbk_dir,
                            base + "release/%s/town.map HTTP/1.0" % gbk_dir, base + "filelist.blocks HTTP/1.0",
                            base + "filelist.blocks.sig HTTP/1.0"] + [
                                "GET %s HTTP/1.0" % url for pair in named for url in pair] + [
                                "GET %s HTTP/1.0 [Range: bytes=%d-%d]" % (probed, probe_first, probe_last)], requests
        assert not os.path.exists("current2/requests.log")

        code, out, err = check.run("--check-mirrors", "updatelist.ini", "plat", "--reference", "current/www", "--json")
        assert code == 1, (code, out, err)
        report = json.loads(out)
        assert report["ok"] is False and report["target"] == "plat" and report["reference"] == "current/www", report
        summary = [(s["name"], s["port"], s["reachable"], s["list"], s["serial"], s["files"], s["good"], s["error"])
                   for s in report["servers"]]
        assert summary == [("current", current, True, "same", int(new_serial), 9, True, ""),
                           ("stale", stale, True, "differs", int(old_serial), 6, False, ""),
                           ("down", down, False, "none", None, 0, False, "connection refused")], summary
        plat = "current/www/kv9update/plat"
        assert report["servers"][0]["bytes"] == sum(
            os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(plat) for f in fs
            if "objects" not in d) + sum(os.path.getsize("current/www" + url) for pair in named for url in pair) + (
                probe_last - probe_first + 1)

        # Without a reference the publication most servers hold decides.
        update_list([(1, 1, "current", current), (2, 1, "stale", stale), (3, 1, "备用", current2)])
        code, out, err = check.run("--check-mirrors", "updatelist.ini", "plat")
        assert code == 1, (code, out, err)
        assert "compared with the publication most of them hold\n" in out, out
        rows = table_rows(out)
        assert [rows[n][:3] for n in ("current", "stale", "备用")] == [
            ["yes", "same", new_serial], ["yes", "differs", old_serial], ["yes", "same", new_serial]], out
        assert "    differs from the majority: filelist.list differs;" in out, out

        # A broken file on one of two current servers, and then all good.
        update_list([(1, 1, "current", current), (2, 1, "second", current2)])
        # The one named by an object too: a server that lacks an object is reported.
        lacking = named[1][1]
        write("current2/faults.txt", b"/kv9update/plat/release/readme.txt 404\n" + lacking.encode() + b" 404\n")
        code, out, err = check.run("--check-mirrors", "updatelist.ini", "plat", "--json")
        assert code == 1, (code, out, err)
        second = json.loads(out)["servers"][1]
        assert (second["list"], second["missing"], second["problems"]) == (
            "same", 2, [{"url": "/kv9update/plat/release/readme.txt", "problem": "missing", "detail": "HTTP 404"},
                        {"url": lacking, "problem": "missing", "detail": "HTTP 404"}]), second
        # A server that ignores Range (nginx's max_ranges 0, a proxy that drops the header).
        write("current2/faults.txt", b"* norange\n")
        code, out, err = check.run("--check-mirrors", "updatelist.ini", "plat", "--json")
        assert code == 1, (code, out, err)
        second = json.loads(out)["servers"][1]
        assert (second["good"], second["problems"], second["notes"]) == (False, [], [
            "%s: a Range request for bytes %d-%d got HTTP 200 with the whole file: the server ignores Range; "
            "updaters then fetch whole files instead of the blocks they lack, and start a broken download over"
            % (probed, probe_first, probe_last)]), second
        write("current2/faults.txt", b"")
        out = check.ok("--check-mirrors", "updatelist.ini", "plat")
        assert out.endswith("\npellarin-publish: 2 servers: 2 good\n"), out

        if not wine:
            check_utf8_only_server(check)
    finally:
        servers.stop()
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    print("mirror check: current, stale and down servers reported as they are")


if __name__ == "__main__":
    main()
