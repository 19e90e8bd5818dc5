#!/usr/bin/env python3
"""Runs a Windows test program beside an installation part of which lies on another volume.

    other_volume.py -- COMMAND [ARGS...]

Makes a scratch installation in the Wine prefix's drive C: and in it "far", a symbolic link to
a fresh directory in /dev/shm (a tmpfs, so another volume than the prefix's, as a game folder
moved to a second disk through a junction is), and runs COMMAND with PELLARIN_SWITCH_INSTALL
naming the installation as Wine sees it (C:\\...). Removes both afterwards and exits with the
command's status. Run under scripts/wine-run, which sets WINEPREFIX.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--":
        raise SystemExit(__doc__)
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        raise SystemExit("other_volume: no WINEPREFIX; run under scripts/wine-run")
    install = tempfile.mkdtemp(prefix="pellarin-switch-", dir=os.path.join(prefix, "drive_c"))
    far = tempfile.mkdtemp(prefix="pellarin-switch-far-", dir="/dev/shm")
    try:
        os.symlink(far, os.path.join(install, "far"))
        env = dict(os.environ)
        env["PELLARIN_SWITCH_INSTALL"] = "C:\\" + os.path.basename(install)
        return subprocess.call(args[1:], env=env)
    finally:
        shutil.rmtree(install, ignore_errors=True)
        shutil.rmtree(far, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
