#!/usr/bin/env python3
"""The Windows publisher's keys and signatures, checked by libcrypto (the openssl command),
and keys made by openssl used by the Windows publisher. Runs on the host under wine-run --host:
    publish_cross_check.py PELLARIN-PUBLISH.EXE
"""
import hashlib
import os
import subprocess
import sys
import tempfile


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw).stdout


def publisher(exe, *args):
    return run("wine", exe, *args).decode().strip()


def openssl_public_key(pem):
    """X || Y of the key at pem as hex, as libcrypto reads the file."""
    der = run("openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER")
    return der[-64:].hex()


def der_signature(raw):
    """The raw r || s signature as the DER that openssl takes."""
    def integer(b):
        b = b.lstrip(b"\0") or b"\0"
        if b[0] & 0x80:
            b = b"\0" + b
        return bytes([2, len(b)]) + b
    body = integer(raw[:32]) + integer(raw[32:])
    return bytes([0x30, len(body)]) + body


def check_publication(pem, server):
    """The manifest's signature verifies under pem's public key, and its list line and file rows
    name the sizes and SHA-256 of what was published."""
    with open(os.path.join(server, "filelist.manifest.sig"), "rb") as f:
        raw = f.read()
    assert len(raw) == 64, len(raw)
    with open("sig.der", "wb") as f:
        f.write(der_signature(raw))
    run("openssl", "pkey", "-in", pem, "-pubout", "-out", "pub.pem")
    manifest = os.path.join(server, "filelist.manifest")
    out = run("openssl", "dgst", "-sha256", "-verify", "pub.pem", "-signature", "sig.der", manifest)
    assert b"Verified OK" in out, out

    with open(manifest, "rb") as f:
        lines = f.read().decode("gbk").split("\n")
    with open(os.path.join(server, "filelist.list"), "rb") as f:
        listed = f.read()
    assert lines[3] == "list %d %s" % (len(listed), hashlib.sha256(listed).hexdigest()), lines[3]
    files = [line.split(" ", 3) for line in lines[4:] if line.startswith("file ")]
    assert len(files) == 2, lines
    for _, size, digest, path in files:
        directory, name = path.split(":")
        parts = [] if directory == "\\" else directory.split("\\")
        with open(os.path.join(server, "release", *parts, name), "rb") as f:
            content = f.read()
        assert (int(size), digest) == (len(content), hashlib.sha256(content).hexdigest()), path


def main():
    exe = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="pellarin-cross-") as scratch:
        os.chdir(scratch)
        os.makedirs("rel/data")
        with open("rel/a.txt", "wb") as f:
            f.write(b"one")
        with open("rel/data/b.bin", "wb") as f:
            f.write(bytes(range(256)) * 300)

        # A key made by the Windows publisher is read by libcrypto, and what it signs verifies.
        printed = publisher(exe, "--new-key", "windows.pem")
        assert printed == openssl_public_key("windows.pem"), printed
        publisher(exe, "--sign-key", "windows.pem", "rel", "plat", "www")
        check_publication("windows.pem", "www/kv9update/plat")

        # A key made by openssl is taken by the Windows publisher.
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "openssl.pem")
        assert publisher(exe, "--public-key", "openssl.pem") == openssl_public_key("openssl.pem")
        publisher(exe, "--sign-key", "openssl.pem", "rel", "plat", "www")
        check_publication("openssl.pem", "www/kv9update/plat")
    print("publish cross check: passed")


if __name__ == "__main__":
    main()
