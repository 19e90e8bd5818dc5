#!/usr/bin/env python3
"""A small HTTP/1.0 server on loopback for the engine's tests.

Serves the files below DIR/www and appends every request to DIR/requests.log before it
answers: the request line, then " [Range: ...]" and " [If-Range: ...]" when the request
carries those headers. Every accepted TCP connection adds a line to DIR/connections.log.
A request with "Connection: Keep-Alive" keeps its connection for the next request, as
nginx does, unless a fault says otherwise.

Whole files come with an ETag (length and checksum of the bytes) and a Last-Modified date.
"Range: bytes=N-" is answered with 206 and a Content-Range for the rest of the file, and
"Range: bytes=N-M" with those bytes, unless an "If-Range" names another ETag or date, which
brings the whole file with 200. Several ranges in one request bring the whole file with 200,
as from a server that sends no multipart answers.

DIR/faults.txt (read on every request) names faults per URL path, one a line; a path may
have several lines, and the path "*" applies to every path:

    /path 404 | 500          answer with that status
    /path nolength           200 without a Content-Length header
    /path short              announce the length, send half of the answer's body, close
    /path long               announce the length, send 1000 bytes more
    /path corrupt            the right length with the file's first byte changed
    /path corrupt-once       corrupt for the first request of the path since the log was
                             emptied, right afterwards
    /path slow CHUNK MS      the body in chunks of CHUNK bytes, MS milliseconds apart
    /path drop               close the connection without an answer
    /path hang MS            send nothing for MS milliseconds, then close the connection
    /path redirect URL       answer 302 with "Location: URL"
    /path page               200 with a small HTML page instead of the file (a captive portal)
    /path empty              200 with an empty body instead of the file
    /path close              answer without keeping the connection
    /path norange            ignore Range: always the whole file with 200
    /path badrange           answer Range with a 206 that starts one byte early
    /path novalidators       send neither ETag nor Last-Modified
    /path cut BYTE           close the connection before file byte BYTE, in the first answer
                             of the path since the log was emptied
    /path stall BYTE MS      send nothing for MS milliseconds before file byte BYTE, in an
                             answer that starts before it (BYTE 0: right after the headers)
    /path delay MS           wait MS milliseconds before answering at all
    /path oob                send one byte of out-of-band data right after the headers

DIR/hosts.log gets a line for every request: its path, a blank and every Host header it
carried, joined by ", " (so that a second one shows).

DIR/open.log gets a line for every request as it arrives: how many requests were being
answered at that moment, itself included; a request counts until its answer has been sent.

Paths and file names are bytes, as the client sends them. The body bytes of each answer
that were sent are appended to DIR/sent.log. The chosen port is written to DIR/port once
the server listens (on 127.0.0.1, or the address given after DIR).
"""
import email.utils
import os
import re
import socket
import socketserver
import sys
import threading
import time
import zlib

DIR = os.fsencode(sys.argv[1])
ROOT = os.path.join(DIR, b"www")
LOG = os.path.join(DIR, b"requests.log")
CONNECTIONS = os.path.join(DIR, b"connections.log")
SENT = os.path.join(DIR, b"sent.log")
HOST = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
FAULTS = os.path.join(DIR, b"faults.txt")

log_lock = threading.Lock()
open_requests = [0]


def read_faults(path):
    """The fault lines of path and of "*", as {kind: [args]}."""
    faults = {}
    try:
        with open(FAULTS, "rb") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] in (path, b"*"):
                    faults[parts[1]] = parts[2:]
    except FileNotFoundError:
        pass
    return faults


def header(head, name):
    m = re.search(rb"\r\n" + name + rb":[ \t]*([^\r\n]*)", head, re.IGNORECASE)
    return m.group(1).strip() if m else None


def log_request(line, rng, if_range):
    """Appends the request to the log; gives how often its line came before."""
    entry = line
    if rng is not None:
        entry += b" [Range: " + rng + b"]"
    if if_range is not None:
        entry += b" [If-Range: " + if_range + b"]"
    with log_lock:
        try:
            with open(LOG, "rb") as f:
                count = sum(1 for e in f.read().split(b"\n") if e.split(b" [")[0] == line)
        except FileNotFoundError:
            count = 0
        with open(LOG, "ab") as f:
            f.write(entry + b"\n")
    return count


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        with log_lock, open(CONNECTIONS, "ab") as f:
            f.write(b"connection\n")
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                try:
                    chunk = self.request.recv(4096)
                except OSError:
                    return
                if not chunk:
                    return
                pending += chunk
            head, pending = pending.split(b"\r\n\r\n", 1)
            if not self.answer(head + b"\r\n"):
                return

    def answer(self, head):
        """Answers one request; true when the connection stays open for another."""
        sock = self.request
        line = head.split(b"\r\n", 1)[0]
        rng, if_range = header(head, b"Range"), header(head, b"If-Range")
        count = log_request(line, rng, if_range)
        hosts = [m.strip() for m in re.findall(rb"\r\nHost:[ \t]*([^\r\n]*)", head, re.IGNORECASE)]
        with log_lock, open(os.path.join(DIR, b"hosts.log"), "ab") as f:
            f.write((line.split(b" ") + [b"", b""])[1] + b" " + b", ".join(hosts) + b"\n")
        with log_lock:
            open_requests[0] += 1
            with open(os.path.join(DIR, b"open.log"), "ab") as f:
                f.write(b"%d\n" % open_requests[0])
        try:
            return self.answer_logged(sock, head, line, rng, if_range, count)
        finally:
            with log_lock:
                open_requests[0] -= 1

    def answer_logged(self, sock, head, line, rng, if_range, count):
        parts = line.split(b" ")
        path = parts[1] if len(parts) == 3 else b"/"
        faults = read_faults(path)
        keep = (header(head, b"Connection") or b"").lower() == b"keep-alive" and b"close" not in faults
        conn = b"Connection: keep-alive\r\n" if keep else b""
        if b"delay" in faults:
            time.sleep(int(faults[b"delay"][0]) / 1000.0)
        if b"drop" in faults:
            return False
        if b"hang" in faults:
            time.sleep(int(faults[b"hang"][0]) / 1000.0)
            return False
        if b"redirect" in faults:
            sock.sendall(b"HTTP/1.0 302 Found\r\nLocation: " + faults[b"redirect"][0] +
                         b"\r\nContent-Length: 0\r\n" + conn + b"\r\n")
            return keep
        for status in (b"404", b"500"):
            if status in faults:
                sock.sendall(b"HTTP/1.0 " + status + b" Fault\r\nContent-Length: 5\r\n" + conn + b"\r\nfault")
                return keep
        full = os.path.normpath(os.path.join(ROOT, path.lstrip(b"/")))
        if not full.startswith(ROOT) or not os.path.isfile(full):
            sock.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n" + conn + b"\r\n")
            return keep
        with open(full, "rb") as f:
            data = f.read()
        length = len(data)
        etag = b'"%x-%08x"' % (length, zlib.crc32(data))
        modified = email.utils.formatdate(os.path.getmtime(full), usegmt=True).encode()
        if b"page" in faults:
            data = b"<html><head><title>Sign in</title></head>\r\n<body>Please sign in.</body></html>\r\n"
        elif b"empty" in faults:
            data = b""
        if b"corrupt" in faults or (b"corrupt-once" in faults and count == 0):
            data = bytes([data[0] ^ 0xFF]) + data[1:] if data else b"x"

        start, end = 0, length
        m = re.fullmatch(rb"bytes=(\d+)-(\d*)", rng or b"")
        if m and b"norange" not in faults and if_range in (None, etag, modified):
            start = int(m.group(1))
            end = min(int(m.group(2)) + 1, length) if m.group(2) else length
            if start >= length:
                sock.sendall(b"HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\n"
                             b"Content-Length: 0\r\n%s\r\n" % (length, conn))
                return keep
        head_out = b"HTTP/1.0 200 OK\r\n"
        if start > 0 or end < length:
            first = start - 1 if b"badrange" in faults else start
            head_out = b"HTTP/1.0 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n" % (first, end - 1, length)
        body = data[start:end]
        if b"nolength" not in faults:
            head_out += b"Content-Length: %d\r\n" % len(body)
        if b"novalidators" not in faults:
            head_out += b"ETag: " + etag + b"\r\nLast-Modified: " + modified + b"\r\n"
        if b"short" in faults:
            body = body[: len(body) // 2]
        elif b"long" in faults:
            body = body + b"\0" * 1000
        sock.sendall(head_out + conn + b"\r\n")
        sent = [0]
        try:
            whole = self.send_body(body, start, faults, count, sent)
        finally:
            with log_lock, open(SENT, "ab") as f:
                f.write(b"%d\n" % sent[0])
        return whole and keep and b"short" not in faults

    def send_body(self, body, start, faults, count, sent):
        """Sends the body of an answer that begins at file byte start, with its faults; false
        when the connection was closed on purpose."""
        sock = self.request
        step, delay = len(body) or 1, 0.0
        if b"slow" in faults:
            step, delay = int(faults[b"slow"][0]), int(faults[b"slow"][1]) / 1000.0
        stall, stall_ms = None, 0
        if b"stall" in faults:
            at, stall_ms = int(faults[b"stall"][0]), int(faults[b"stall"][1])
            if start < at or at == 0 == start:
                stall = at - start
        cut = None
        if b"cut" in faults and count == 0 and start < int(faults[b"cut"][0]):
            cut = int(faults[b"cut"][0]) - start
        pos = 0
        try:
            if b"oob" in faults:
                sock.send(b"!", socket.MSG_OOB)
            while True:
                if stall == pos:
                    time.sleep(stall_ms / 1000.0)
                    stall = None
                if cut == pos:
                    return False
                if pos >= len(body):
                    return True
                end = min([pos + step, len(body)] + [m for m in (stall, cut) if m is not None and m > pos])
                sock.sendall(body[pos:end])
                sent[0] += end - pos
                pos = end
                if delay and pos < len(body):
                    time.sleep(delay)
        except OSError:
            return False


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    os.makedirs(ROOT, exist_ok=True)
    with Server((HOST, 0), Handler) as server:
        with open(os.path.join(DIR, b"port.tmp"), "w") as f:
            f.write(str(server.server_address[1]))
        os.rename(os.path.join(DIR, b"port.tmp"), os.path.join(DIR, b"port"))
        server.serve_forever()


if __name__ == "__main__":
    main()
