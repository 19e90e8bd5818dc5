"""Publishing 1 GiB: pellarin-publish's time against gzip -6 of the same bytes (and a plain copy),
publishing the same release again (every object carried, none written), and what the block data
(the objects) costs on the server per GiB of release, beside zsyncmake (its control file; zsync
serves the raw file) and casync make (its chunk store), on the same files.

    publish_bench.py PELLARIN-PUBLISH KEY.pem
    publish_bench.py --write DIR      (the release alone; the runs call it as a child)

The release is four files of 256 MiB: text (words and numbers, as scripts and tables are),
binary that compresses about as well as typical game data, and two of random bytes (assets that
are compressed already). Every file is read once before the runs, so all read from the cache.
gzip -6 and the unsigned publication run twice, and the faster run counts: the machine is
shared. The release is written by a child process, so that the programs measured start from a
small parent and their peak memory is their own."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
FILE_MIB = 256
KINDS = [("text.txt", "text"), ("asset.bin", "binary"), ("packed1.pak", "random"), ("packed2.pak", "random")]


def text_bytes(rng, size):
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 10))) for _ in range(4000)]
    parts, total = [], 0
    while total < size:
        line = b" ".join(rng.choices(words, k=12)) + b" = %d\r\n" % rng.randint(0, 1 << 20)
        parts.append(line)
        total += len(line)
    return b"".join(parts)[:size]


def binary_bytes(rng, size):
    # Random bytes mapped onto a skewed alphabet: about 5 bits of entropy per byte.
    table = bytes((i % 24) if i < 224 else i for i in range(256))
    return os.urandom(size).translate(table)


def write_release(release):
    rng = random.Random(18)
    os.makedirs(release)
    for name, kind in KINDS:
        with open(os.path.join(release, name), "wb") as f:
            for _ in range(FILE_MIB // 16):
                chunk = 16 * MIB
                f.write(text_bytes(rng, chunk) if kind == "text" else binary_bytes(rng, chunk) if kind == "binary"
                        else os.urandom(chunk))


def run(command, stdout=subprocess.DEVNULL, cwd=None):
    """Runs command; gives its wall time in seconds and its peak memory in MiB."""
    started = time.monotonic()
    proc = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("%s failed: %s" % (command[0], proc.stderr.read().decode(errors="replace")))
    return seconds, usage.ru_maxrss / 1024.0


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def object_files(plat):
    """Each file's object in the publication plat: {name: (index path, data file path)}, by the
    rows of its block list ("file <index size> <index SHA-256> <data size> <dir>:<name>")."""
    found = {}
    with open(os.path.join(plat, "filelist.blocks"), "rb") as f:
        for line in f.read().decode("ascii").split("\r\n"):
            if line.startswith("file "):
                digest, name = line.split(" ")[2], line.split(":")[-1]
                stem = os.path.join(plat, "objects", digest[:2], digest)
                found[name] = (stem + ".idx", stem + ".dat")
    return found


def fastest(times, command, stdout=None, fresh=None):
    """Runs command times times, each with the directory fresh removed first when given; gives
    the shortest wall time and the highest peak memory."""
    runs = []
    for _ in range(times):
        if fresh is not None:
            shutil.rmtree(fresh, ignore_errors=True)
        if stdout is None:
            runs.append(run(command))
        else:
            with open(stdout, "wb") as f:
                runs.append(run(command, stdout=f))
    return min(s for s, _ in runs), max(m for _, m in runs)


def main():
    if sys.argv[1] == "--write":
        write_release(sys.argv[2])
        return
    publisher, key = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="pellarin-publish-bench-")
    try:
        release = os.path.join(tmp, "release")
        subprocess.run([sys.executable, os.path.abspath(__file__), "--write", release], check=True)
        paths = [os.path.join(release, name) for name, _ in KINDS]
        total = sum(size_of(p) for p in paths)
        gib = total / float(1 << 30)
        for p in paths:  # into the cache
            run(["cat", p])

        copy_s = 0.0
        for p in paths:
            s, _ = run(["cp", p, os.path.join(tmp, "copy.bin")])
            copy_s += s
        os.remove(os.path.join(tmp, "copy.bin"))
        gzip_s, gzip_bytes = 0.0, {}
        for (name, _), p in zip(KINDS, paths):
            out = os.path.join(tmp, "gz")
            s, _ = fastest(2, ["gzip", "-6", "-c", p], stdout=out)
            gzip_s += s
            gzip_bytes[name] = size_of(out)
            os.remove(out)

        results = {}
        for label, extra, times in (("unsigned", [], 2), ("signed", ["--sign-key", key], 1)):
            out = os.path.join(tmp, "out-" + label)
            s, rss = fastest(times, [publisher] + extra + [release, "plat", out], fresh=out)
            results[label] = (s, rss, out)
        plat = os.path.join(results["unsigned"][2], "kv9update", "plat")
        objects = object_files(plat)
        block_bytes = {name: size_of(idx) + size_of(dat) for name, (idx, dat) in objects.items()}
        index_bytes = sum(size_of(idx) for idx, _ in objects.values())
        again = os.path.join(tmp, "summary.txt")
        republish_s, _ = fastest(2, [publisher, release, "plat", results["unsigned"][2]], stdout=again)
        with open(again) as f:
            republished = f.read().strip()
        carried = republished[republished.find("objects:"):].rstrip(")") if "objects:" in republished else "?"

        zsync_s, zsync_bytes = 0.0, 0
        for p in paths:
            out = os.path.join(tmp, "f.zsync")
            s, _ = run(["zsyncmake", "-o", out, p], cwd=tmp)
            zsync_s += s
            zsync_bytes += size_of(out)
            os.remove(out)
        store = os.path.join(tmp, "store.castr")
        casync_s = 0.0
        for i, p in enumerate(paths):
            s, _ = run(["casync", "make", "--store=" + store, os.path.join(tmp, "f%d.caibx" % i), p])
            casync_s += s
        casync_bytes = size_of(store) + sum(size_of(os.path.join(tmp, "f%d.caibx" % i)) for i in range(len(paths)))

        print("publish: %.2f GiB in %d files of %d MiB (text, binary, 2 x random), read from the cache"
              % (gib, len(paths), FILE_MIB))
        def row(label, seconds, more=""):
            print("  %-38s %6.1f s  = %.2f x gzip -6%s" % (label, seconds, seconds / gzip_s, more))
        row("gzip -6 of the same bytes", gzip_s)
        row("cp of the same files", copy_s)
        for label in ("unsigned", "signed"):
            s, rss, _ = results[label]
            row("pellarin-publish, " + label, s, "   (peak memory %.0f MiB)" % rss)
        row("pellarin-publish, the same again", republish_s, "   (%s)" % carried)
        row("zsyncmake (checksums only)", zsync_s)
        row("casync make (zstd chunk store)", casync_s)
        print("server bytes per GiB of release, beside the release itself:")
        for (name, kind), p in zip(KINDS, paths):
            size = size_of(p)
            print("  %-12s %-7s its object %5.1f %% of the file; gzip -6 %5.1f %%"
                  % (name, kind, 100.0 * block_bytes[name] / size, 100.0 * gzip_bytes[name] / size))
        all_blocks = sum(block_bytes.values())
        print("  objects (index + stored blocks)     %6.0f MiB per GiB (indexes %.2f MiB per GiB)"
              % (all_blocks / MIB / gib, index_bytes / MIB / gib))
        print("  gzip -6 of every file               %6.0f MiB per GiB" % (sum(gzip_bytes.values()) / MIB / gib))
        print("  zsyncmake control files             %6.2f MiB per GiB (zsync fetches raw blocks)"
              % (zsync_bytes / MIB / gib))
        print("  casync chunk store and indexes      %6.0f MiB per GiB" % (casync_bytes / MIB / gib))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
