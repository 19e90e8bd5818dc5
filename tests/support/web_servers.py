"""Real web servers on loopback for the tests, as an operator would run them to serve a
publication: nginx, lighttpd and Apache httpd (Debian's packages), each serving DIR/www on a
port of 127.0.0.1 with a configuration of its own in DIR. Only the process started here is
stopped, by its pid."""
import os
import pwd
import socket
import subprocess
import time

NGINX_CONF = """daemon off;
master_process off;
{user}
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log;
events {{ worker_connections 256; }}
http {{
    {access_log}
    client_body_temp_path {dir}/tmp;
    proxy_temp_path {dir}/tmp;
    fastcgi_temp_path {dir}/tmp;
    uwsgi_temp_path {dir}/tmp;
    scgi_temp_path {dir}/tmp;
    sendfile on;
    server {{
        listen 127.0.0.1:{port};
        root {dir}/www;
        location / {{ }}
    }}
}}
"""

# One line a request: method, path, status, bytes sent (headers and body) and the Range asked for,
# so that a test sees what travelled.
NGINX_ACCESS_LOG = """log_format pellarin '$request_method $uri $status $bytes_sent "$http_range"';
    access_log {dir}/nginx-access.log pellarin;"""

# Debian's lighttpd.conf parses URLs strictly: these are its settings, and the one the README
# asks for, so that GBK paths are served whatever a version's default.
LIGHTTPD_CONF = """server.document-root = "{dir}/www"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{dir}/lighttpd-error.log"
server.http-parseopts = (
  "header-strict" => "enable", "host-strict" => "enable", "host-normalize" => "enable",
  "url-normalize-unreserved" => "enable", "url-normalize-required" => "enable",
  "url-ctrls-reject" => "enable", "url-path-2f-decode" => "enable",
  "url-path-dotseg-remove" => "enable",{more}
)
"""
# What the README asks of lighttpd: without it, GBK paths that hold a byte UTF-8 never uses get 400.
LIGHTTPD_GBK_PATHS = '\n  "url-invalid-utf8-reject" => "disable",'


APACHE_MODULES = "/usr/lib/apache2/modules"
APACHE_CONF = """ServerRoot "{dir}"
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
PidFile {dir}/apache.pid
DefaultRuntimeDir {dir}
ErrorLog {dir}/apache-error.log
{user}
DocumentRoot "{dir}/www"
<Directory "{dir}/www">
    Require all granted
</Directory>
"""

KINDS = ("nginx", "lighttpd", "apache")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def stop_process(proc):
    """Ends a server this run started: politely, then for good after 5 s."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Unavailable(Exception):
    """The server cannot run on this machine as the tests run it."""


def uid_is_mapped(uid):
    """True when uid exists in this process's user namespace (an emulated run may map only root)."""
    try:
        with open("/proc/self/uid_map") as f:
            ranges = [tuple(int(n) for n in line.split()) for line in f if line.strip()]
    except OSError:
        return True
    return any(inside <= uid < inside + count for inside, _, count in ranges)


class WebServer:
    """One real server of kind (KINDS) serving directory/www on a free loopback port; a lighttpd
    with utf8_only keeps its default of refusing some paths that are not UTF-8; an nginx with
    access_log writes directory/nginx-access.log (see NGINX_ACCESS_LOG)."""

    def __init__(self, kind, directory, utf8_only=False, access_log=False):
        self.kind, self.port = kind, free_port()
        os.makedirs(os.path.join(directory, "www"), exist_ok=True)
        os.makedirs(os.path.join(directory, "tmp"), exist_ok=True)
        conf = os.path.join(directory, kind + ".conf")
        root = os.geteuid() == 0
        if kind == "nginx":
            # Run as root, nginx hands its temporary directories to "nobody", who does not exist
            # in the user namespace of an emulated run: keep them ours.
            log = NGINX_ACCESS_LOG.format(dir=directory) if access_log else "access_log off;"
            text = NGINX_CONF.format(dir=directory, port=self.port, user="user root root;" if root else "",
                                     access_log=log)
            command = ["nginx", "-p", directory, "-e", os.path.join(directory, "nginx-error.log"), "-c", conf]
        elif kind == "lighttpd":
            text = LIGHTTPD_CONF.format(dir=directory, port=self.port, more="" if utf8_only else LIGHTTPD_GBK_PATHS)
            command = ["lighttpd", "-D", "-f", conf]
        else:
            # Apache refuses to serve as root: its workers run as www-data, who must read the tree.
            if root and not uid_is_mapped(pwd.getpwnam("www-data").pw_uid):
                raise Unavailable("apache: www-data does not exist in this user namespace")
            text = APACHE_CONF.format(dir=directory, port=self.port, modules=APACHE_MODULES,
                                      user="User www-data\nGroup www-data" if root else "")
            command = ["apache2", "-DFOREGROUND", "-f", conf]
            for parent, dirs, _ in os.walk(directory):
                os.chmod(parent, 0o755)
        with open(conf, "w") as f:
            f.write(text)
        self.proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 10
        while not accepts(self.port):
            if self.proc.poll() is not None or time.time() > end:
                self.stop()
                raise RuntimeError("%s did not start (see %s)" % (kind, directory))
            time.sleep(0.05)

    def stop(self):
        stop_process(self.proc)
