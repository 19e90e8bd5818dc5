#!/usr/bin/env python3
"""Runs a test program beside its loopback servers and stops them afterwards.

    run_with_servers.py [--nginx] -- COMMAND [ARGS...]

Starts fault_server.py on a fresh directory (and, with --nginx, an nginx of its own serving
the same tree) and runs COMMAND with PELLARIN_SERVER_DIR (the directory), PELLARIN_FAULT_PORT
and PELLARIN_NGINX_PORT in its environment, and PELLARIN_CLOSED_PORT, a loopback port that
was free a moment ago, where nothing listens. Exits with the command's status (128 + N for a
signal N). Only the
processes started here are stopped, by their pids.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from web_servers import WebServer, free_port  # noqa: E402


def wait_for(predicate, what, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise SystemExit("run_with_servers: %s did not start" % what)


def main():
    args = sys.argv[1:]
    nginx = False
    if args and args[0] == "--nginx":
        nginx, args = True, args[1:]
    if not args or args[0] != "--" or len(args) < 2:
        raise SystemExit(__doc__)
    command = args[1:]
    workdir = tempfile.mkdtemp(prefix="pellarin-servers-")
    procs = []
    servers = []
    try:
        os.makedirs(os.path.join(workdir, "www"))
        os.makedirs(os.path.join(workdir, "tmp"))
        procs.append(subprocess.Popen([sys.executable, os.path.join(HERE, "fault_server.py"), workdir]))
        port_file = os.path.join(workdir, "port")
        wait_for(lambda: os.path.exists(port_file), "the fault server")
        env = dict(os.environ)
        env["PELLARIN_SERVER_DIR"] = workdir
        env["PELLARIN_FAULT_PORT"] = open(port_file).read().strip()
        env["PELLARIN_CLOSED_PORT"] = str(free_port())
        if nginx:
            servers.append(WebServer("nginx", workdir, access_log=True))
            env["PELLARIN_NGINX_PORT"] = str(servers[-1].port)
        returncode = subprocess.call(command, env=env)
        # A signal N ends this script as the shell reports it, 128 + N.
        return 128 - returncode if returncode < 0 else returncode
    finally:
        for server in servers:
            server.stop()
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
