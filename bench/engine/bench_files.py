"""What the download benchmarks share: published trees, Windows paths and runs of engine_bench."""
import os
import subprocess
import tempfile
import zlib


def win(path):
    return "Z:" + path.replace("/", "\\")


def crc(data):
    # The list's checksum: zlib's crc32 started from 0xFFFFFFFF.
    return zlib.crc32(data, 0xFFFFFFFF)


def publish(www, target, files):
    """Writes target's file list and release files below www; gives the files' URL paths."""
    base = os.path.join(www, "kv9update", target)
    os.makedirs(os.path.join(base, "release"), exist_ok=True)
    lines = []
    for name, data in files:
        with open(os.path.join(base, "release", name), "wb") as f:
            f.write(data)
        lines.append("/:%s:%d\n" % (name, crc(data)))
    with open(os.path.join(base, "filelist.list"), "w") as f:
        f.writelines(lines + ["#end\n"])
    return ["/kv9update/%s/release/%s" % (target, name) for name, _ in files]


def run_wine(exe, *args):
    """Runs engine_bench under Wine; gives its exit status and what it printed. The output goes
    through a file, not a pipe: Wine's own services may inherit the program's handles and keep
    a pipe open long after the program has ended."""
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(["wine", exe] + [str(a) for a in args], stdout=out, stderr=subprocess.STDOUT).returncode
        out.seek(0)
        return status, out.read().decode(errors="replace")
