"""A cafe's LAN cache on loopback for the tests and the benchmark: an nginx origin serving a
publication, and an nginx cache in front of it configured as the README tells cafes (1 MiB slices
keyed by URI and slice, cached for years whatever the freshness headers say, one fill per slice
at a time), each on port 80 of a loopback address of its own; a name service that never answers;
and the names the updater resolves, written into the hosts file of a private mount namespace
(private_names.py). Only the processes started here are stopped, by their pids.

Run as root (CI does): port 80, and the namespace's bind mounts."""
import os
import socket
import subprocess
import threading
import time

from web_servers import stop_process

# What the cache and the origin share: one process in the foreground, its files in its directory.
NGINX_MAIN = """daemon off;
master_process off;
user root root;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
    client_body_temp_path {dir}/tmp;
    proxy_temp_path {dir}/tmp;
    fastcgi_temp_path {dir}/tmp;
    uwsgi_temp_path {dir}/tmp;
    scgi_temp_path {dir}/tmp;
"""

# The one directive that differs from the README's configuration: a cafe's cache finds the
# platform's servers through a resolver; here an upstream block named as the server's name
# finds the origin without one (nginx takes such a block for a proxy_pass of that name).
CACHE_CONF = NGINX_MAIN + """    log_format pellarin_cache '$request_method $uri $status $bytes_sent "$http_range" "$http_host" $upstream_cache_status';
    access_log {dir}/access.log pellarin_cache;

    upstream {host} {{ server {origin}; }}

    proxy_cache_path {dir}/cache levels=2:2 keys_zone=pellarin:16m inactive=3650d max_size=8g use_temp_path=off;

    server {{
        listen {address}:80 default_server;
        return 444;
    }}
    server {{
        listen {address}:80;
        server_name {host};
        location /kv9update/ {{
            slice 1m;
            proxy_cache pellarin;
            proxy_cache_key $uri$slice_range;
            proxy_set_header Range $slice_range;
            proxy_set_header Host $http_host;
            proxy_http_version 1.1;
            proxy_cache_valid 200 206 3650d;
            proxy_ignore_headers Expires Cache-Control Set-Cookie X-Accel-Expires;
            proxy_cache_lock on;
            proxy_cache_lock_age 2m;
            proxy_cache_lock_timeout 1h;
            proxy_pass http://$http_host$request_uri;
        }}
    }}
}}
"""

ORIGIN_CONF = NGINX_MAIN + """    log_format pellarin_origin '$request_method $uri $status $bytes_sent "$http_range" "$http_host"';
    access_log {dir}/access.log pellarin_origin;
    sendfile on;
    server {{
        listen {address}:80;
        root {www};
        location / {{ }}
    }}
}}
"""

# Loopback addresses the tests take port 80 of: away from 127.0.0.x, where other servers run.
ADDRESS_PREFIX = "127.23."


def port_free(address, port=80, kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
            return True
        except OSError:
            return False


def free_addresses(count, port=80, kind=socket.SOCK_STREAM, start=1):
    """count loopback addresses whose port is free now, in 127.23.0.0/16."""
    found = []
    for n in range(start, 65000):
        address = ADDRESS_PREFIX + "%d.%d" % (n // 250, 1 + n % 250)
        if port_free(address, port, kind):
            found.append(address)
            if len(found) == count:
                return found
    raise RuntimeError("no free loopback address for port %d" % port)


def accepts(address, port=80):
    try:
        socket.create_connection((address, port), timeout=0.2).close()
        return True
    except OSError:
        return False


class Nginx:
    """One nginx of a configuration text, listening on address:80; its log is directory/access.log."""

    def __init__(self, directory, text, address):
        self.dir, self.address = directory, address
        os.makedirs(os.path.join(directory, "tmp"), exist_ok=True)
        conf = os.path.join(directory, "nginx.conf")
        with open(conf, "w") as f:
            f.write(text)
        self.proc = subprocess.Popen(["nginx", "-p", directory, "-e", os.path.join(directory, "nginx-error.log"),
                                      "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while not accepts(address):
            if self.proc.poll() is not None or time.time() > end:
                self.stop()
                raise RuntimeError("nginx did not start on %s:80 (see %s)" % (address, directory))
            time.sleep(0.05)

    def log(self):
        """The access log's lines, split into fields (quoted ones unquoted)."""
        try:
            with open(os.path.join(self.dir, "access.log"), "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            return []
        return [parse_log_line(line) for line in text.splitlines() if line.strip()]

    def clear_log(self):
        open(os.path.join(self.dir, "access.log"), "wb").close()

    def stop(self):
        stop_process(self.proc)


def parse_log_line(line):
    """Fields of a log line: method, uri, status, bytes, range, host and (the cache's) its cache
    status, as a dict."""
    fields, rest = [], line
    while rest:
        rest = rest.lstrip(" ")
        if rest.startswith('"'):
            end = rest.index('"', 1)
            fields.append(rest[1:end])
            rest = rest[end + 1:]
        else:
            end = rest.find(" ")
            end = len(rest) if end < 0 else end
            fields.append(rest[:end])
            rest = rest[end:]
    names = ["method", "uri", "status", "bytes", "range", "host", "cache"]
    entry = dict(zip(names, fields))
    entry["status"], entry["bytes"] = int(entry["status"]), int(entry["bytes"])
    return entry


def start_origin(directory, www, address):
    return Nginx(directory, ORIGIN_CONF.format(dir=directory, www=www, address=address), address)


def start_cache(directory, address, host, origin):
    """The cafe's cache on address:80 for the server name host, whose server is origin
    ("address:port")."""
    return Nginx(directory, CACHE_CONF.format(dir=directory, address=address, host=host, origin=origin), address)


class SilentNameService:
    """A name server on port 53 of a loopback address that takes every query and answers none,
    as one that is down behind a firewall that drops packets (nothing that refuses: a refusal
    comes back at once)."""

    def __init__(self):
        self.address = free_addresses(1, 53, socket.SOCK_DGRAM, start=3000)[0]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((self.address, 53))
        self.tcp = socket.socket()
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind((self.address, 53))
        self.tcp.listen(16)
        self.queries = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._swallow, daemon=True)
        self.thread.start()

    def _swallow(self):
        self.udp.settimeout(0.2)
        while not self.stopping:
            try:
                self.udp.recvfrom(4096)
                self.queries += 1
            except OSError:
                pass

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.udp.close()
        self.tcp.close()


class PrivateNames:
    """The hosts file and resolver configuration of the private mount namespace this process
    runs in (private_names.py): names are written there for the programs the tests start."""

    def __init__(self):
        self.hosts_file = os.environ.get("PELLARIN_HOSTS_FILE")
        self.resolv_file = os.environ.get("PELLARIN_RESOLV_FILE")
        if not self.hosts_file or not self.resolv_file:
            raise RuntimeError("run through tests/support/private_names.py")
        with open(self.hosts_file) as f:
            self.base_hosts = f.read()
        with open(self.resolv_file) as f:
            self.base_resolv = f.read()

    def set(self, names, name_server=None):
        """Makes names ({name: address}) known, and the name server the one asked for every
        other name (None: as the machine has it)."""
        # Written in place: the bind mount shows this very file as /etc/hosts.
        with open(self.hosts_file, "w") as f:
            f.write(self.base_hosts.rstrip("\n") + "\n")
            for name, address in names.items():
                f.write("%s %s\n" % (address, name))
        with open(self.resolv_file, "w") as f:
            f.write(self.base_resolv if name_server is None else "nameserver %s\n" % name_server)

    def reset(self):
        self.set({})


class CorruptingCache:
    """A cache on address:80 that asks origin ("address:port") for each request, with its Host
    and Range, and answers with the same status and headers but one byte of the body changed:
    a cache whose disk returns damaged data. Every request it got is in `requests`."""

    def __init__(self, address, origin):
        import http.client
        import http.server
        self.requests = []
        owner = self
        origin_host, origin_port = origin.split(":")

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests.append((self.path, self.headers.get("Range")))
                connection = http.client.HTTPConnection(origin_host, int(origin_port), timeout=30)
                headers = {"Host": self.headers.get("Host", "")}
                if self.headers.get("Range"):
                    headers["Range"] = self.headers["Range"]
                connection.request("GET", self.path, headers=headers)
                answer = connection.getresponse()
                body = bytearray(answer.read())
                if body:
                    body[len(body) // 2] ^= 0x5A
                self.send_response(answer.status)
                for name in ("Content-Type", "Content-Range", "ETag", "Last-Modified"):
                    if answer.getheader(name):
                        self.send_header(name, answer.getheader(name))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(bytes(body))
                connection.close()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.httpd = Server((address, 80), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
