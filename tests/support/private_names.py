#!/usr/bin/env python3
"""Runs a command with name resolution of its own: in a private mount namespace where
/etc/hosts and /etc/resolv.conf are files of this run, bound over the machine's, so that the
command (and every program it starts, Wine's included, since Wine's resolver is the system's)
resolves the names the test writes there, and the rest of the machine sees nothing of them.

    private_names.py [--net] -- COMMAND [ARGS...]

The command gets PELLARIN_HOSTS_FILE and PELLARIN_RESOLV_FILE, the two files, which it may
rewrite in place at any time (lan_cache.PrivateNames); they start as copies of the machine's.
With --net it also runs in a network namespace of its own, with loopback only (its servers
then take no port of the machine's) and PELLARIN_SILENT_ADDRESS, an address of a private range
where a connection is never answered: packets to it go to a network device nobody reads, as to
a machine that is off behind a switch that drops them.
Where the machine's name service switch does not ask the hosts file before the name servers,
the namespace gets a copy that does. The mounts end with the namespace, whatever way the
command ends, and the files are removed afterwards. Needs root (CI runs as root). Exits with
the command's status; 1 when the namespace cannot be made here.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

INSIDE = "PELLARIN_PRIVATE_NAMES_INSIDE"
# The silent range: a device of the namespace's own, whose packets nobody reads.
SILENT_DEVICE, SILENT_NETWORK, SILENT_ADDRESS = "pellarin-void", "10.23.0.1/24", "10.23.0.5"


def hosts_line_fixed(text):
    """The name service switch text with a hosts line that asks files first, or None when it
    does already."""
    m = re.search(r"^hosts:([^\n]*)$", text, re.MULTILINE)
    sources = m.group(1).split() if m else []
    if sources and sources[0] == "files":
        return None
    rest = [s for s in sources if s != "files"]
    line = "hosts: files " + " ".join(rest or ["dns"])
    return text[:m.start()] + line + text[m.end():] if m else text + "\n" + line + "\n"


def bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def inside(command):
    workdir = os.environ[INSIDE]
    if os.environ.get("PELLARIN_SILENT_ADDRESS"):
        for args in (["link", "set", "lo", "up"], ["tuntap", "add", "dev", SILENT_DEVICE, "mode", "tun"],
                     ["addr", "add", SILENT_NETWORK, "dev", SILENT_DEVICE], ["link", "set", SILENT_DEVICE, "up"]):
            subprocess.run(["ip"] + args, check=True)
    bind(os.path.join(workdir, "hosts"), "/etc/hosts")
    bind(os.path.join(workdir, "resolv.conf"), "/etc/resolv.conf")
    if os.path.exists(os.path.join(workdir, "nsswitch.conf")):
        bind(os.path.join(workdir, "nsswitch.conf"), "/etc/nsswitch.conf")
    del os.environ[INSIDE]
    os.execvp(command[0], command)


def main():
    args = sys.argv[1:]
    net = bool(args) and args[0] == "--net"
    if net:
        args = args[1:]
    if not args or args[0] != "--" or len(args) < 2:
        raise SystemExit(__doc__)
    command = args[1:]
    if INSIDE in os.environ:
        inside(command)
    workdir = tempfile.mkdtemp(prefix="pellarin-names-")
    try:
        shutil.copyfile("/etc/hosts", os.path.join(workdir, "hosts"))
        shutil.copyfile("/etc/resolv.conf", os.path.join(workdir, "resolv.conf"))
        with open("/etc/nsswitch.conf") as f:
            fixed = hosts_line_fixed(f.read())
        if fixed is not None:
            with open(os.path.join(workdir, "nsswitch.conf"), "w") as f:
                f.write(fixed)
        env = dict(os.environ)
        env[INSIDE] = workdir
        env["PELLARIN_HOSTS_FILE"] = os.path.join(workdir, "hosts")
        env["PELLARIN_RESOLV_FILE"] = os.path.join(workdir, "resolv.conf")
        unshare = ["unshare", "--mount", "--propagation", "private"]
        if net:
            unshare.append("--net")
            env["PELLARIN_SILENT_ADDRESS"] = SILENT_ADDRESS
        else:
            env.pop("PELLARIN_SILENT_ADDRESS", None)
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode != 0:
            print("private_names: no private namespace here (%s): needs root"
                  % probe.stderr.decode(errors="replace").strip(), file=sys.stderr)
            return 1
        return subprocess.call(unshare + [sys.executable, os.path.abspath(__file__), "--"] + command, env=env)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
