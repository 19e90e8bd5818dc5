"""End to end: signed updates. The keyed test program (tests/keyed/Pellarin.exe, trusting the two
test keys of tests/support/keys) and the build's keyless program update a game in scratch
installations from publications that are signed, unsigned or tampered with, each served by a
loopback server of its own. A platform that runs throughout records the hand-off's message of
every update that succeeded. After a refusal the installation is byte for byte as before.

Publications are written here as pellarin-publish writes them: the manifest in its one form,
signed with the openssl command (a DER signature turned into r || s)."""

import hashlib
import os
import subprocess
import tempfile
import time
import zlib

from harness import UpdateServer, Wine, filelist, wait_for

KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "keys")
KEY_A, KEY_B = os.path.join(KEYS, "test-key-a.pem"), os.path.join(KEYS, "test-key-b.pem")
SERIAL = 1767225600

# The release every case publishes, and what the installation holds before: a.dat out of date,
# same.txt current, the directory data and its file missing.
A_NEW, A_OLD, B_NEW, SAME = b"alpha, second edition\r\n" * 40, b"alpha, first edition\r\n", b"bravo" * 100, b"same\r\n"
ROWS = [("\\", "a.dat", A_NEW), ("\\", "same.txt", SAME), ("\\", "data", None), ("data", "b.dat", B_NEW)]
BEFORE = {"a.dat": A_OLD, "same.txt": SAME}


def crc32(data):
    return zlib.crc32(data, 0xFFFFFFFF)


def forge_crc(data, pos, target):
    """data with its four bytes at pos replaced so that its checksum is target. The checksum is
    affine in the bits of a message of fixed length, so the 32 bits at pos that give the wanted
    change are the solution of a linear system over GF(2)."""
    base = data[:pos] + b"\0\0\0\0" + data[pos + 4:]
    zero = crc32(bytes(len(data)))
    want = crc32(base) ^ target
    # Column i: the change of the checksum made by bit i of the four bytes alone.
    columns = []
    for bit in range(32):
        one = bytearray(len(data))
        one[pos + bit // 8] = 1 << (bit % 8)
        columns.append(crc32(bytes(one)) ^ zero)
    # Gauss-Jordan elimination of (change, bits that make it) pairs until each checksum bit is
    # the change of exactly one pair; the wanted change is then the sum of the pairs of its bits.
    pairs = [(columns[i], 1 << i) for i in range(32)]
    solution = 0
    for bit in range(32):
        mask = 1 << bit
        k = next(k for k in range(bit, 32) if pairs[k][0] & mask)
        pairs[bit], pairs[k] = pairs[k], pairs[bit]
        for k in range(32):
            if k != bit and pairs[k][0] & mask:
                pairs[k] = (pairs[k][0] ^ pairs[bit][0], pairs[k][1] ^ pairs[bit][1])
    for bit in range(32):
        if want >> bit & 1:
            solution ^= pairs[bit][1]
    patch = solution.to_bytes(4, "little")
    forged = data[:pos] + patch + data[pos + 4:]
    assert crc32(forged) == target, "no forgery found"
    return forged


def raw_signature(der):
    """The DER ECDSA signature as r || s, each 32 bytes."""
    assert der[0] == 0x30
    pos, out = 2, b""
    for _ in range(2):
        assert der[pos] == 0x02
        length = der[pos + 1]
        out += der[pos + 2:pos + 2 + length].lstrip(b"\0").rjust(32, b"\0")
        pos += 2 + length
    return out


def sign(key, data):
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=data, capture_output=True,
                         check=True).stdout
    return raw_signature(der)


def manifest_text(target, serial, listed, rows):
    lines = ["pellarin-manifest 1", "target %s" % target, "serial %d" % serial,
             "list %d %s" % (len(listed), hashlib.sha256(listed).hexdigest())]
    for directory, name, data in rows:
        if data is None:
            lines.append("dir %s:%s" % (directory, name))
        else:
            lines.append("file %d %s %s:%s" % (len(data), hashlib.sha256(data).hexdigest(), directory, name))
    return ("\n".join(lines) + "\n").encode("gbk")


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


class Publication:
    """The tree of one target as the server holds it. Everything may be changed after signing."""

    def __init__(self, target, key=KEY_A, serial=SERIAL, manifest_target=None, manifest_rows=None, signed=True):
        self.target = target
        self.files = {"release/a.dat": A_NEW, "release/data/b.dat": B_NEW, "release/same.txt": SAME}
        self.list = filelist(ROWS)
        self.manifest = self.sig = None
        if signed:
            rows = ROWS if manifest_rows is None else manifest_rows
            self.manifest = manifest_text(manifest_target or target, serial, self.list, rows)
            self.sig = sign(key, self.manifest)

    def served(self):
        tree = {"filelist.list": self.list, "filelist.manifest": self.manifest, "filelist.manifest.sig": self.sig}
        tree.update(self.files)
        return {"/kv9update/%s/%s" % (self.target, path): data for path, data in tree.items() if data is not None}


def forged_a():
    """A changed a.dat of the same size and checksum."""
    evil = A_NEW.replace(b"second", b"hacked")
    return forge_crc(evil, 8, crc32(A_NEW))


def longer_a():
    """a.dat with four bytes more and the same checksum."""
    return forge_crc(A_NEW + b"\0\0\0\0", len(A_NEW), crc32(A_NEW))


def other_key(scratch):
    path = os.path.join(scratch, "other.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path],
                   check=True, capture_output=True)
    return path


# Outcomes: the update is accepted and installed; refused before anything is touched; or the
# publication is accepted but a.dat, served unlike its manifest row, fails after a second try.
ACCEPTED, REFUSED, FILE_FAILS = "accepted", "refused", "a.dat fails"


def cases(scratch):
    """(what, keyed program, edit of the publication, serial record before, outcome)."""
    def with_list(p, data):
        p.list = data

    def with_sig(p, data):
        p.sig = data

    def with_file(p, data):
        p.files["release/a.dat"] = data

    return [
        ("signed tree, keyed build", True, lambda t: Publication(t), None, ACCEPTED),
        ("signed tree, keyless build", False, lambda t: Publication(t), None, ACCEPTED),
        ("unsigned tree, keyless build", False, lambda t: Publication(t, signed=False), None, ACCEPTED),
        ("serial equal to the one accepted", True, lambda t: Publication(t), b"%d\n" % SERIAL, ACCEPTED),
        ("signed with the second key", True, lambda t: Publication(t, key=KEY_B), None, ACCEPTED),
        ("unsigned tree", True, lambda t: Publication(t, signed=False), None, REFUSED),
        ("a bit of the list flipped", True, lambda t: edit(Publication(t), lambda p: with_list(p, flip(p.list, 5))),
         None, REFUSED),
        ("a line added to the list", True,
         lambda t: edit(Publication(t), lambda p: with_list(p, p.list.replace(b"#end\r\n", b"\\:evil.dat:12345\r\n#end\r\n"))),
         None, REFUSED),
        ("a bit of the manifest flipped", True,
         lambda t: edit(Publication(t), lambda p: setattr(p, "manifest", flip(p.manifest, 40))), None, REFUSED),
        ("a bit of the signature flipped", True, lambda t: edit(Publication(t), lambda p: with_sig(p, flip(p.sig, 20))),
         None, REFUSED),
        ("a signature of 63 bytes", True, lambda t: edit(Publication(t), lambda p: with_sig(p, p.sig[:63])), None,
         REFUSED),
        ("a signature of 65 bytes", True, lambda t: edit(Publication(t), lambda p: with_sig(p, p.sig + b"\0")), None,
         REFUSED),
        ("signed with another key", True, lambda t: Publication(t, key=other_key(scratch)), None, REFUSED),
        ("no manifest (404)", True, lambda t: edit(Publication(t), lambda p: setattr(p, "manifest", None)), None,
         REFUSED),
        ("no signature (404)", True, lambda t: edit(Publication(t), lambda p: with_sig(p, None)), None, REFUSED),
        ("a manifest of another target", True, lambda t: Publication(t, manifest_target="other"), None, REFUSED),
        ("a manifest row missing", True, lambda t: Publication(t, manifest_rows=ROWS[:3]), None, REFUSED),
        ("a manifest row extra", True,
         lambda t: Publication(t, manifest_rows=ROWS + [("\\", "extra.dat", b"x")]), None, REFUSED),
        ("a manifest row twice", True, lambda t: Publication(t, manifest_rows=ROWS + ROWS[:1]), None, REFUSED),
        ("an older publication replayed", True, lambda t: Publication(t), b"%d\n" % (SERIAL + 1), REFUSED),
        ("a.dat changed with its checksum kept", True, lambda t: edit(Publication(t), lambda p: with_file(p, forged_a())),
         None, FILE_FAILS),
        ("a.dat longer with its checksum kept", True, lambda t: edit(Publication(t), lambda p: with_file(p, longer_a())),
         None, FILE_FAILS),
    ]


def edit(publication, change):
    change(publication)
    return publication


def check_case(ctx, number, what, keyed, make, record, outcome):
    """Runs one update of game `number` and judges it; returns a list of what went wrong."""
    target = str(number)
    publication = make(target)
    server = UpdateServer(publication.served())
    program = os.path.join(ctx.build, "tests", "keyed", "Pellarin.exe") if keyed else None
    inst = ctx.install(server, program=program)
    problems = []
    try:
        for relative, data in BEFORE.items():
            inst.write(relative, data)
        serial_path = "updatetmp/%s/manifest.serial" % target
        if record is not None:
            inst.write(serial_path, record)
        # The program's work files: the shadow, the directories of updatetmp and what is
        # downloaded into them. Everything else, the serial record included, is judged.
        work = {"Pellarin.san", "updatetmp", "updatetmp/" + target} | {
            "updatetmp/%s/%s" % (target, name) for name in ("filelist.list", "filelist.manifest",
                                                            "filelist.manifest.sig")}
        before = inst.snapshot(but=work)
        ctx.wine.start(inst.path("Pellarin.exe"), "%d,1" % number).wait(20)
        if not wait_for(lambda: not inst.processes(), 30, 0.1):
            problems.append("the update did not end within 30 s")
        requests = server.requests()
        base = "/kv9update/%s/" % target
        signed_files = [base + "filelist.manifest", base + "filelist.manifest.sig"]
        asked = [r[len(base):] for r in requests if r.startswith(base + "release/")]
        if requests[:1] != [base + "filelist.list"]:
            problems.append("the list was not asked for first: %s" % requests)
        if keyed:
            head = [r for r in requests[1:3] if r in signed_files]
            wanted = signed_files if publication.manifest is not None else signed_files[:1]
            if head != wanted:
                problems.append("the manifest and signature were not asked for after the list: %s" % requests)
        elif any(r in signed_files for r in requests):
            problems.append("a keyless build asked for a manifest: %s" % requests)
        if outcome == REFUSED:
            if asked:
                problems.append("files were asked for after the refusal: %s" % asked)
            if inst.snapshot(but=work) != before:
                problems.append("the installation changed")
        else:
            expected = ["release/a.dat", "release/data/b.dat"] + (["release/a.dat"] if outcome == FILE_FAILS else [])
            if sorted(asked) != sorted(expected):
                problems.append("files asked for: %s" % asked)
            # A file that fails leaves the whole installation as it was: no other file is put in place.
            wanted_a, wanted_b = (A_OLD, None) if outcome == FILE_FAILS else (A_NEW, B_NEW)
            if inst.read("a.dat") != wanted_a or inst.read("data/b.dat") != wanted_b or inst.read("same.txt") != SAME:
                problems.append("installed: a.dat %s, data/b.dat %s" % (
                    "as before" if inst.read("a.dat") == A_OLD else "changed", inst.read("data/b.dat") == B_NEW))
            written = inst.read(serial_path)
            if written != (b"%d\n" % SERIAL if keyed else None):
                problems.append("serial record: %r" % written)
    finally:
        ctx.wine.stop_all()
        server.close()
        inst.remove()
    return problems


def scenario_signed_updates(ctx):
    """Every case of the table in a scratch installation of its own, as game 300 + its index
    while one platform runs; an update that succeeded is told to the platform, no other."""
    scratch = tempfile.mkdtemp(prefix="pellarin-signed-")
    platform_home = ctx.install(None)
    # Its own starter: each case ends every process the context's starter began.
    platform_wine = Wine()
    platform = platform_wine.start(platform_home.path("Tarsuvio.exe"), "run", env={"TARSUVIO_LIFETIME_MS": "900000"})
    failures, succeeded = [], set()
    try:
        if not wait_for(lambda: platform_home.record(), 15):
            raise AssertionError("the stand-in platform did not start")
        table = cases(scratch)
        for index, (what, keyed, make, record, outcome) in enumerate(table):
            number = 300 + index
            started = time.time()
            problems = check_case(ctx, number, what, keyed, make, record, outcome)
            if outcome == ACCEPTED:
                succeeded.add(number)
            print("signed: %-40s %s, %s (%.1f s)" % (what, "keyed" if keyed else "keyless",
                                                    "; ".join(problems) or outcome, time.time() - started), flush=True)
            failures += ["%s: %s" % (what, p) for p in problems]
        time.sleep(1.0)  # the last message may still be on its way
        told = {int(line.split("low=")[1].split()[0]) for line in platform_home.record() if line.startswith("message")}
        for index, (what, _, _, _, outcome) in enumerate(table):
            if (300 + index in told) != (300 + index in succeeded):
                failures.append("%s: the platform was %stold of the update" % (what, "" if 300 + index in told else "not "))
    finally:
        platform_home.quit_platform()
        platform.wait(15)
        platform_wine.stop_all()
        platform_home.remove()
        subprocess.run(["rm", "-rf", scratch])
    if failures:
        raise AssertionError("%d problems:\n  %s" % (len(failures), "\n  ".join(failures)))


SCENARIOS = [scenario_signed_updates]
