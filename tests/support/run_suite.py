#!/usr/bin/env python3
"""Runs a GoogleTest program and passes only a program that ran to its end.

    run_suite.py [--windows] -- COMMAND [ARGS...]

COMMAND starts the suite, directly or through its launcher (scripts/wine-run, run_with_servers.py).
The suite gets GTEST_OUTPUT naming a fresh report file (as Wine sees it, Z:..., with --windows),
which GoogleTest writes only once every test has run. The run fails when COMMAND's exit status
is not 0, or when the report is missing or incomplete: a program that exits with 0 in the middle
of its tests, or that Wine reports as ended with 0 after it was killed by a signal, never counts
as passed. The output goes through unchanged; a failure adds one line starting "run_suite:".
Exits with COMMAND's status when that is not 0, else 0 or 1.

One exception, under qemu's emulation alone (PELLARIN_EMULATED=1): a suite that dies of a
segmentation fault after its whole report is written, with no test failed in it, passes and
says so on a line starting "[ DIED AT END ]". Wine's end of a program that used sockets dies
that way under qemu (the same program ends cleanly where 32-bit programs run); every test's
result is in the report, and the run names the suite.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def report_problem(path):
    """What is wrong with the report at path, or None when it is whole and counts no failure."""
    if not os.path.exists(path):
        return "it wrote no report, so it stopped before the end of its tests"
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as e:
        return "its report is cut short (%s)" % e
    if root.tag != "testsuites":
        return "its report is not a GoogleTest report"
    if int(root.get("failures", "0")) or int(root.get("errors", "0")):
        return "its report counts failures although it exited with 0"
    return None


def status_of(returncode):
    """The shell's exit status for a child's return code (a signal N is 128 + N)."""
    return 128 - returncode if returncode < 0 else returncode


def main():
    args = sys.argv[1:]
    windows = False
    if args and args[0] == "--windows":
        windows, args = True, args[1:]
    if len(args) < 2 or args[0] != "--":
        raise SystemExit(__doc__)
    command = args[1:]
    name = os.path.basename(next((a for a in reversed(command) if a.endswith(".exe")), command[-1]))
    workdir = tempfile.mkdtemp(prefix="pellarin-suite-")
    try:
        report = os.path.join(workdir, "report.xml")
        env = dict(os.environ)
        # Wine sees the host's root as drive Z:.
        env["GTEST_OUTPUT"] = "xml:" + ("Z:" + report.replace("/", "\\") if windows else report)
        returncode = subprocess.call(command, env=env)
        segfault = returncode in (-signal.SIGSEGV, 128 + signal.SIGSEGV)
        if segfault and os.environ.get("PELLARIN_EMULATED") == "1" and report_problem(report) is None:
            print("[ DIED AT END ] %s: every test ran and passed, then the program died of a segmentation "
                  "fault in Wine's end of it under the emulation" % name, flush=True)
            return 0
        if returncode != 0:
            if returncode < 0:
                why = "was killed by signal %d (%s)" % (-returncode, signal.Signals(-returncode).name)
            else:
                why = "ended with exit status %d" % returncode
            print("run_suite: FAILED: %s %s" % (name, why), flush=True)
            return status_of(returncode)
        problem = report_problem(report)
        if problem:
            print("run_suite: FAILED: %s exited with 0, but %s" % (name, problem), flush=True)
            return 1
        return 0
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
