"""Shared pieces of the end-to-end tests: a home of its own per run, the program's process,
waiting on conditions, and the X tools (xdotool, ImageMagick)."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from gi.repository import GLib

APP_ID = "app.vantu.client"
MAIN_TITLE = "Vantu Desktop"
SETTINGS_TITLE = "Vantu Desktop settings"

# Set by run.py from its first argument.
PROGRAM = None

# Generous for a web engine starting inside a virtual X server on a loaded 2-core machine under
# the sanitizers; passing runs take a few seconds.
START_TIMEOUT = 120
STEP_TIMEOUT = 60

# The first line of an AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report.
SANITIZER_REPORT = re.compile(
    r"^(?:==\d+==ERROR: \w+Sanitizer|.*: runtime error: |SUMMARY: \w+Sanitizer)", re.MULTILINE)


def wait_until(predicate, timeout, what):
    """Runs the GLib main context (the D-Bus fakes live there) until predicate() gives a true
    value, and returns it; fails after timeout seconds, naming what was awaited."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        for _ in range(100):
            if not context.iteration(False):
                break
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def running_with_argument(argument):
    """Whether a process is running with argument in its command line; a process that has
    ended but is not reaped yet has none."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                if os.fsencode(argument) in file.read().split(b"\0"):
                    return True
        except OSError:
            pass
    return False


class Home:
    """A fresh HOME with its XDG folders, a user-dirs.dirs naming a download folder, and a
    private runtime folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vantu-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.root, "runtime")
        self.downloads = os.path.join(self.home, "Downloads")
        for folder in (self.config, self.data, self.cache, self.downloads):
            os.makedirs(folder)
        os.makedirs(self.runtime, mode=0o700)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w", encoding="utf-8") as out:
            out.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    @property
    def app_folder(self):
        return os.path.join(self.config, APP_ID)

    @property
    def settings_path(self):
        return os.path.join(self.app_folder, "settings.json")

    def store_settings(self, values):
        os.makedirs(self.app_folder, exist_ok=True)
        with open(self.settings_path, "w", encoding="utf-8") as out:
            json.dump(values, out, indent=2)

    def stored_settings(self):
        try:
            with open(self.settings_path, encoding="utf-8") as file:
                return json.load(file)
        except (OSError, ValueError):
            return None

    def env(self):
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("XDG_") and key != "XDG_DATA_DIRS" and key != "XDG_CONFIG_DIRS":
                del env[key]
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime)
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """One launch of the program, its output kept in a log file of the home."""

    launches = 0

    def __init__(self, home, args=()):
        Program.launches += 1
        self.log_path = os.path.join(home.root, f"program-{Program.launches}.log")
        self.args = [PROGRAM, *args]
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(self.args, env=home.env(), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        wait_until(lambda: not self.running(), timeout, f"{self.args} to end")
        return self.process.returncode

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as file:
                return file.read()
        except OSError:
            return ""

    def sanitizer_report(self):
        """The sanitizer report in its output from its first line on, or None. A report ends
        the program with a failing status, which a test that stops it would not see."""
        log = self.log()
        found = SANITIZER_REPORT.search(log)
        return log[found.start():] if found else None

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STEP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True,
                          timeout=STEP_TIMEOUT)
    return done.returncode, done.stdout


def windows(pid, title, only_visible):
    """X window ids of the process whose title is exactly title."""
    args = ["search", "--all", "--pid", str(pid), "--name", f"^{re.escape(title)}$"]
    if only_visible:
        args.insert(1, "--onlyvisible")
    code, out = xdotool(*args)
    return out.split() if code == 0 else []


def act(*args):
    """An xdotool command that must work: a lost click or key would surface only as a time-out."""
    code, _ = xdotool(*args)
    if code != 0:
        raise AssertionError(f"xdotool {' '.join(args)} failed with status {code}")


def click(window, x, y):
    """A real click of the first button at x, y of the window."""
    act("mousemove", "--window", window, "--sync", str(x), str(y))
    act("click", "1")


def keysym(char):
    # Latin-1 keysyms are the code point itself; the rest of Unicode is offset by 0x1000000.
    return ord(char) if ord(char) <= 0xFF else 0x1000000 | ord(char)


def bind_keys(text):
    """Gives each character of text beyond ASCII that no key types a free key of its own, for as
    long as the X server runs. xdotool types such a character on a key that it binds just before
    the press and unbinds just after, so a program too busy to read the press in time finds the
    key unbound and drops the character."""
    beyond_ascii = {keysym(char) for char in text if ord(char) > 0x7E}
    if not beyond_ascii:
        return
    listed = subprocess.run(["xmodmap", "-pk"], capture_output=True, text=True, check=True,
                            timeout=STEP_TIMEOUT).stdout
    keys = {}
    for line in listed.splitlines():
        fields = line.split()
        if fields and fields[0].isdigit():
            keys[int(fields[0])] = {int(field, 16) for field in fields if field.startswith("0x")}
    bound = set().union(*keys.values())
    wanted = sorted(beyond_ascii - bound)
    free = sorted(keycode for keycode, keysyms in keys.items() if not keysyms)
    if len(free) < len(wanted):
        raise AssertionError(f"{len(free)} free keys for the {len(wanted)} characters of {text!r}")
    expressions = []
    for symbol, keycode in zip(wanted, reversed(free)):
        expressions += ["-e", f"keycode {keycode} = {symbol:#x}"]
    if expressions:
        subprocess.run(["xmodmap", *expressions], capture_output=True, check=True,
                       timeout=STEP_TIMEOUT)


def type_text(window, text):
    bind_keys(text)
    act("windowfocus", "--sync", window)
    act("type", "--delay", "30", text)


def press(window, key):
    act("windowfocus", "--sync", window)
    act("key", key)


_shots = None


def shots_folder():
    """$VANTU_E2E_SHOTS, or a temporary folder made once per run (its path is logged)."""
    global _shots
    if _shots is None:
        _shots = os.environ.get("VANTU_E2E_SHOTS") or tempfile.mkdtemp(prefix="vantu-e2e-shots-")
        os.makedirs(_shots, exist_ok=True)
    return _shots


def screenshot(window, name):
    """Saves a picture of the window as name.png in the shots folder and returns its path."""
    path = os.path.join(shots_folder(), f"{name}.png")
    subprocess.run(["import", "-window", window, path], check=True, capture_output=True,
                   timeout=STEP_TIMEOUT)
    return path


def pixels_of_colour(path, rgb):
    """How many pixels of the picture have exactly the colour rgb (a match that straddles two
    pixels may hide one, so the count is a lower bound)."""
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True, timeout=STEP_TIMEOUT).stdout
    pattern = re.escape(bytes(rgb))
    return sum(1 for found in re.finditer(pattern, raw) if found.start() % 3 == 0)


def log_shot(path):
    print(f"screenshot: {path}", file=sys.stderr)
