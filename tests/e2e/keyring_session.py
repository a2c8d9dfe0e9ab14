"""A real, unlocked gnome-keyring on the test's session bus, keeping its files in the test's
home, and a look at the one entry the program keeps there."""
import subprocess

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

# The program's entry: its schema and attribute.
SCHEMA = Secret.Schema.new("app.vantu.desktop.sync", Secret.SchemaFlags.NONE,
                           {"purpose": Secret.SchemaAttributeType.STRING})
ATTRIBUTES = {"purpose": "drive-sync"}


class Keyring:
    """gnome-keyring-daemon in the foreground, its login keyring created unlocked with the
    empty password given on standard input; close() ends it and frees its bus name."""

    def __init__(self, home):
        env = home.env()
        self.process = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.process.stdin.write(b"\n")
        self.process.stdin.close()
        waited = subprocess.run(["gdbus", "wait", "--session", "--timeout", "60",
                                 "org.freedesktop.secrets"], env=env, capture_output=True,
                                timeout=90)
        if waited.returncode != 0 or self.process.poll() is not None:
            self.close()
            raise AssertionError("gnome-keyring-daemon did not come up on the session bus")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def stored_sync_password():
    """The password the program keeps for the Drive sync, or None without an entry."""
    return Secret.password_lookup_sync(SCHEMA, ATTRIBUTES, None)
