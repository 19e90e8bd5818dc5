#!/usr/bin/env python3
"""Kills a planted suite from outside while it runs, and says what the rig made of it.

    kill_planted.py -- COMMAND [ARGS...]

Runs COMMAND (the rig's command for the planted suite) in a fresh directory with
PELLARIN_PLANTED=wait, waits until the suite says it runs, kills the process that runs it with
SIGKILL, and exits with COMMAND's status. The process is found by its working directory (the
fresh one) and its command line (the suite's name), leaving out the launchers (Python and shell
scripts) that share both: natively the suite itself, under Wine its loader's process, under
emulation the qemu process that runs that loader. Only that one process is killed, by its pid.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A program takes about a minute to start under emulation, and longer on a busy machine.
START_SECONDS = 600
SUITE = b"planted_suite"


def suite_processes(workdir):
    """Pids of the processes that run the suite in workdir."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % entry) != workdir:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            exe = os.path.basename(os.readlink("/proc/%s/exe" % entry))
        except OSError:
            continue
        if SUITE in cmdline and not exe.startswith(("python", "bash", "dash", "sh")):
            found.append(int(entry))
    return found


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--":
        raise SystemExit(__doc__)
    workdir = os.path.realpath(tempfile.mkdtemp(prefix="pellarin-planted-"))
    try:
        env = dict(os.environ, PELLARIN_PLANTED="wait")
        proc = subprocess.Popen(args[1:], cwd=workdir, env=env)
        running = os.path.join(workdir, "planted-running")
        deadline = time.time() + START_SECONDS
        while not os.path.exists(running) and proc.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        pids = suite_processes(workdir) if os.path.exists(running) else []
        if len(pids) != 1:
            proc.kill()
            proc.wait()
            raise SystemExit("kill_planted: expected one process running the planted suite, found %s" % pids)
        print("kill_planted: killing the planted suite's process, pid %d" % pids[0], flush=True)
        os.kill(pids[0], signal.SIGKILL)
        returncode = proc.wait()
        return 128 - returncode if returncode < 0 else returncode
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
