"""Apache httpd with mod_dav serving one user's drive at /dav/files/<e-mail> on 127.0.0.1, with
Basic auth, started from the repository's fixture configuration in a folder of its own (never the
system service), and the few WebDAV requests the tests make against it."""
import base64
import ctypes
import http.client
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

APACHE = "/usr/sbin/apache2"
HTPASSWD = "/usr/bin/htpasswd"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "apache",
                        "httpd.conf.in")
EMAIL = "ann+sync@example.test"
# A colon, a blank and a non-ASCII letter: each has broken Basic auth somewhere before.
PASSWORD = "s3cret:p\u00e4ss word"
START_TIMEOUT = 60
PR_SET_PDEATHSIG = 1


def server_user():
    """Run as root, the server's children are www-data, and what they write to must be theirs."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam("www-data")
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


def reserve_port():
    """A socket bound to a port of 127.0.0.1 the kernel picked, which no other process can take
    while it is open; SO_REUSEPORT lets the server (the same user) bind the port too."""
    reserved = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    reserved.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    reserved.bind(("127.0.0.1", 0))
    return reserved


def port_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def die_with_parent():
    # A test process that dies leaves no server behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class ApacheWebDav:
    """The started server; close() stops it and removes its folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vantu-apache-")
        self.data = os.path.join(self.root, "drive")
        self.process = None
        os.chmod(self.root, 0o755)
        for sub in ("logs", "run"):
            os.mkdir(os.path.join(self.root, sub), 0o755)
        for sub in ("davlock", "drive"):
            self.make_server_dir(os.path.join(self.root, sub))
        htpasswd = os.path.join(self.root, "htpasswd")
        subprocess.run([HTPASSWD, "-c", "-b", "-m", htpasswd, EMAIL, PASSWORD], check=True,
                       capture_output=True, timeout=30)
        os.chmod(htpasswd, 0o644)
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        self.drive_path = "/dav/files/" + urllib.parse.quote(EMAIL, safe="")

    def make_server_dir(self, path):
        os.makedirs(path, 0o755, exist_ok=True)
        user = server_user()
        if user:
            os.lchown(path, *user)

    def start(self):
        # Held until the server listens on the same port (ListenCoresBucketsRatio in the
        # configuration sets SO_REUSEPORT), so no other process can take it in between.
        with reserve_port() as reserved:
            self.port = reserved.getsockname()[1]
            self.write_config()
            with open(os.path.join(self.root, "logs", "stderr.log"), "ab") as log:
                self.process = subprocess.Popen(
                    [APACHE, "-d", self.root, "-f", os.path.join(self.root, "httpd.conf"),
                     "-DFOREGROUND"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    preexec_fn=die_with_parent)
            if not self.wait_ready():
                self.stop()
                raise AssertionError(f"Apache did not start: {self.error_log()}")
        self.origin = f"http://127.0.0.1:{self.port}"

    def write_config(self):
        with open(TEMPLATE, encoding="utf-8") as file:
            config = file.read()
        user = "User www-data\nGroup www-data" if server_user() else ""
        for key, value in (("@ROOT@", self.root), ("@DATA@", self.data), ("@EMAIL@", EMAIL),
                           ("@PORT@", str(self.port)), ("@USER@", user)):
            config = config.replace(key, value)
        with open(os.path.join(self.root, "httpd.conf"), "w", encoding="utf-8") as out:
            out.write(config)

    def wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if port_accepts(self.port):
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def error_log(self):
        text = ""
        for name in ("error.log", "stderr.log"):
            try:
                with open(os.path.join(self.root, "logs", name), encoding="utf-8",
                          errors="replace") as file:
                    text += file.read()
            except OSError:
                pass
        return text

    def request(self, method, relative, body=None):
        """One authenticated request on the drive path `relative` ("a/b.txt"); returns the
        status and the body."""
        credentials = base64.b64encode(f"{EMAIL}:{PASSWORD}".encode()).decode()
        headers = {"Authorization": f"Basic {credentials}"}
        if body is not None:
            headers["Content-Type"] = "application/octet-stream"
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, f"{self.drive_path}/{urllib.parse.quote(relative)}",
                               body=body, headers=headers)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def put(self, relative, content):
        status, _ = self.request("PUT", relative, content)
        if status not in (201, 204):
            raise AssertionError(f"PUT {relative} answered {status}")

    def mkcol(self, relative):
        status, _ = self.request("MKCOL", relative)
        if status != 201:
            raise AssertionError(f"MKCOL {relative} answered {status}")

    def get(self, relative):
        """The file's content on the server, or None when it has none."""
        status, body = self.request("GET", relative)
        if status == 404:
            return None
        if status != 200:
            raise AssertionError(f"GET {relative} answered {status}")
        return body

    def names(self, folder=""):
        """The names in a folder of the drive, as the server keeps them on disk."""
        return sorted(os.listdir(os.path.join(self.data, folder)))
