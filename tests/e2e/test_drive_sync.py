"""The Drive sync section of the settings window, driven from the keyboard as a person would,
against Apache's WebDAV and a real gnome-keyring: set-up, passes both ways, a conflict kept as
mine, the activity list, pause and resume, and stopping the sync while a pass runs."""
import json
import os
import sys

import harness
import webdav_fixture
from e2e_case import START_TIMEOUT, STEP_TIMEOUT, EndToEndCase
from keyring_session import Keyring, stored_sync_password
from webdav_fixture import ApacheWebDav

BRAND = (0x0F, 0x6C, 0xBD)  # switches in the on position
GREEN = (0x10, 0x7C, 0x41)  # the status line of an idle sync
RED = (0xC5, 0x0F, 0x1F)  # the conflict badge
SUB_BACKGROUND = (0xFA, 0xF9, 0xF8)  # the conflicts and activity sub-sections
# Pixels of that background: the conflicts without rows cover about 40000, with the one row of
# this test about 69000; the activity list alone without rows about 20000, with the seven rows
# of this test about 86000.
CONFLICT_ROW_SHOWN = 55000
ACTIVITY_ROWS_SHOWN = 60000

# Taller than the program's 460x640, so that the whole section is in the pictures; the keyboard
# path through the page does not depend on it.
WINDOW_SIZE = ("460", "1150")

# Where a Tab press goes, in the settings view: the server's Change button and the five switches
# come before the Drive sync group.
TABS_TO_SYNC_SETUP = 7

SHARED = "docs/shared notes.txt"

# The pass that Stop syncing meets: files enough, and a download limit low enough, that it is
# still running when the keys reach Stop syncing.
BULK_FILES = 20
# A pass waits for the server, the keyring and the interval; on a machine running other tests
# side by side that takes longer than a step of the page.
SYNC_TIMEOUT = 120
BULK_SIZE = 24 * 1024
BULK_LIMIT_BPS = 64 * 1024


class DriveSyncTest(EndToEndCase):
    def setUp(self):
        super().setUp()
        self.keyring = Keyring(self.home)
        self.addCleanup(self.keyring.close)
        self.dav = ApacheWebDav()
        self.addCleanup(self.dav.close)
        self.local = os.path.join(self.home.home, "VantuDrive")

    # The page, through the keyboard.

    def press(self, key, times=1):
        for _ in range(times):
            harness.press(self.window, key)

    def picture(self, name, what, check):
        """Takes pictures of the window until check(count) holds, count giving the number of
        pixels of a colour; keeps the last one and logs its path."""
        def taken():
            path = harness.screenshot(self.window, f"drive-sync-{name}")
            return path if check(lambda colour: harness.pixels_of_colour(path, colour)) else None

        harness.log_shot(harness.wait_until(taken, STEP_TIMEOUT, what))

    # What the test reads back: the tray, both sides, the program's files.

    def sync_entries(self):
        """The tray's Drive sync entries (status, now, pause, folder) as (label, enabled)."""
        entries = self.item.menu()[3:7]
        return [(entry["label"], entry["enabled"]) for entry in entries]

    def wait_tray(self, what, check):
        seen = []

        def matches():
            seen[:] = self.sync_entries()
            return check(seen)

        try:
            harness.wait_until(matches, STEP_TIMEOUT, what)
        except AssertionError as error:
            raise AssertionError(f"{error}; the tray shows {seen}") from None

    def wait_status(self, text):
        self.wait_tray(repr(text), lambda entries: entries[0][0] == text)

    def local_file(self, relative):
        try:
            with open(os.path.join(self.local, relative), "rb") as file:
                return file.read()
        except OSError:
            return None

    def wait_both_sides(self, relative, content):
        try:
            harness.wait_until(
                lambda: self.local_file(relative) == content and self.dav.get(relative) == content,
                SYNC_TIMEOUT, f"{relative!r} holding {content!r} on both sides")
        except AssertionError as error:
            # What the program got to: its status, the stored set-up and what reached the folder.
            shot = harness.screenshot(self.window, "both-sides-not-reached")
            raise AssertionError(
                f"{error}; the tray shows {self.sync_entries()}, config.json holds "
                f"{self.stored_config()}, the local folder holds {self.local_tree()}, "
                f"the window is in {shot}") from None

    def state_file(self, name):
        try:
            with open(os.path.join(self.local, ".vantu-sync", name), encoding="utf-8") as file:
                return json.load(file)
        except (OSError, ValueError):
            return None

    def config_path(self):
        return os.path.join(self.home.config, "vantu-sync", "config.json")

    def stored_config(self):
        try:
            with open(self.config_path(), encoding="utf-8") as file:
                return json.load(file)
        except (OSError, ValueError):
            return None

    def local_tree(self):
        """Every item of the local folder, its state folder included, with size and time."""
        items = []
        for folder, dirs, files in os.walk(self.local):
            for name in dirs + files:
                path = os.path.join(folder, name)
                info = os.lstat(path)
                items.append((os.path.relpath(path, self.local), info.st_size, info.st_mtime_ns))
        return sorted(items)

    def limit_downloads(self, bytes_per_second):
        """Sets the download limit in config.json by hand; the worker reads it at its next cycle."""
        config = self.stored_config()
        config["downloadLimitBps"] = bytes_per_second
        temporary = self.config_path() + ".edit"
        with open(temporary, "w", encoding="utf-8") as out:
            json.dump(config, out)
        os.replace(temporary, self.config_path())

    def test_set_up_sync_both_ways_resolve_pause_and_stop(self):
        self.dav.put("from-server.txt", b"made on the server\n")
        self.dav.mkcol("docs")
        self.dav.put(SHARED, b"first version\n")
        print(f"screenshots in {harness.shots_folder()}", file=sys.stderr)

        program = self.launch()
        self.item = self.tray.wait_item(program.pid, timeout=START_TIMEOUT)
        self.wait_main_window(program)
        self.assertEqual(self.sync_entries(), [("Drive sync: not set up", False),
                                               ("Sync now", False), ("Pause sync", False),
                                               ("Open sync folder", False)])

        self.item.click("Desktop settings…")
        self.window = self.wait_main_window(program, harness.SETTINGS_TITLE)
        harness.act("windowsize", "--sync", self.window, *WINDOW_SIZE)
        self.picture("not-set-up", "the settings page loaded", lambda count: count(BRAND) >= 600)

        # Set up: the panel opens with the focus in its empty server field.
        self.press("Tab", TABS_TO_SYNC_SETUP)
        self.press("Return")
        for text in (self.dav.origin, webdav_fixture.EMAIL, webdav_fixture.PASSWORD, self.local):
            harness.type_text(self.window, text)
            self.press("Tab")
        harness.log_shot(harness.screenshot(self.window, "drive-sync-form"))
        self.press("Return")

        self.wait_both_sides("from-server.txt", b"made on the server\n")
        self.wait_both_sides(SHARED, b"first version\n")
        self.wait_tray("the first pass's counts", lambda entries: entries == [
            ("Drive sync: Idle — ↑0 ↓2", False), ("Sync now", True), ("Pause sync", True),
            ("Open sync folder", True)])
        self.assertEqual(stored_sync_password(), webdav_fixture.PASSWORD)
        self.assertEqual(self.stored_config(),
                         {"serverUrl": self.dav.origin, "email": webdav_fixture.EMAIL,
                          "localDir": self.local, "intervalMs": 30000})
        self.picture("configured", "the idle status line", lambda count: count(GREEN) >= 60)

        # The panel closed under the focus; the action bar comes before it, Sync now five back.
        with open(os.path.join(self.local, "from-local.txt"), "wb") as out:
            out.write(b"made here\n")
        self.dav.put("later.txt", b"put on the server later\n")
        self.press("shift+Tab", 5)
        self.press("Return")
        self.wait_both_sides("from-local.txt", b"made here\n")
        self.wait_both_sides("later.txt", b"put on the server later\n")
        self.wait_status("Drive sync: Idle — ↑1 ↓1")

        # Both sides change between two passes; the tray's Sync now runs the next one.
        with open(os.path.join(self.local, SHARED), "wb") as out:
            out.write(b"my edit, made locally\n")
        self.dav.put(SHARED, b"their edit\n")
        self.item.click("Sync now")
        conflicts = harness.wait_until(lambda: self.state_file("conflicts.json"), STEP_TIMEOUT,
                                       "a conflict in conflicts.json")
        self.assertEqual([entry["path"] for entry in conflicts], [SHARED])
        copy = conflicts[0]["conflictCopy"]
        self.wait_both_sides(copy, b"my edit, made locally\n")
        self.wait_both_sides(SHARED, b"their edit\n")
        self.picture("conflict", "the conflict badge and row", lambda count: count(RED) >= 100
                     and count(SUB_BACKGROUND) >= CONFLICT_ROW_SHOWN)

        # From Sync now past Pause, Open folder, Options and Activity to the row's Keep mine.
        self.press("Tab", 5)
        self.press("Return")
        harness.wait_until(lambda: self.state_file("conflicts.json") == [], STEP_TIMEOUT,
                           "the conflict resolved")
        self.wait_both_sides(SHARED, b"my edit, made locally\n")
        self.assertIsNone(self.local_file(copy))
        self.assertIsNone(self.dav.get(copy))
        self.assertEqual(self.dav.names("docs"), ["shared notes.txt"])

        # The page's answer hides the sub-section, badge and all.
        self.picture("resolved", "the conflicts hidden", lambda count: count(RED) == 0)

        # With the last conflict gone the focus is on the section's heading; from there Change,
        # Sync now, Pause, Open folder and Options come before Activity.
        self.press("Tab", 6)
        self.press("Return")
        self.picture("activity", "the activity rows",
                     lambda count: count(SUB_BACKGROUND) >= ACTIVITY_ROWS_SHOWN)
        kinds = [(entry["kind"], entry.get("path")) for entry in self.state_file("activity.json")]
        self.assertIn(("conflict", SHARED), kinds)
        self.assertEqual(kinds[-1], ("resolveKeepLocal", SHARED))

        # Pause on the page, three back from Activity; Resume from the tray.
        self.press("shift+Tab", 3)
        self.press("Return")
        self.wait_tray("the paused tray", lambda entries: entries[0] == (
            "Drive sync: Paused", False) and entries[2] == ("Resume sync", True))
        self.assertTrue(self.stored_config().get("paused"))
        self.item.click("Resume sync")
        self.wait_tray("the resumed tray", lambda entries: entries[0][0].startswith(
            "Drive sync: Idle") and entries[2] == ("Pause sync", True))
        self.assertNotIn("paused", self.stored_config())

        # Stop syncing during a slow pass: from Pause back to the section's Change, which opens
        # the panel with the focus in the local folder; Stop syncing is four on.
        self.dav.mkcol("bulk")
        for number in range(BULK_FILES):
            self.dav.put(f"bulk/{number}.bin", bytes([number]) * BULK_SIZE)
        self.limit_downloads(BULK_LIMIT_BPS)
        self.item.click("Sync now")
        self.wait_status("Drive sync: Syncing…")
        self.press("shift+Tab", 2)
        self.press("Return")
        self.press("Tab", 4)
        self.press("Return")
        self.wait_tray("the tray of a stopped sync", lambda entries: entries == [
            ("Drive sync: Not set up", False), ("Sync now", False), ("Pause sync", False),
            ("Open sync folder", False)])
        # Shown as stopped only once the pass has ended: the folder stays as it is now.
        stopped_tree = self.local_tree()
        self.assertFalse(os.path.exists(self.config_path()))
        self.assertIsNone(stored_sync_password())
        # Both sides keep their files.
        self.assertEqual(self.local_file("from-local.txt"), b"made here\n")
        self.assertEqual(self.dav.names(), ["bulk", "docs", "from-local.txt", "from-server.txt",
                                            "later.txt"])
        self.picture("stopped", "the section not set up", lambda count: count(GREEN) == 0)

        self.item.click("Quit")
        self.assertEqual(program.wait_exit(STEP_TIMEOUT), 0)
        self.assertEqual(self.local_tree(), stopped_tree)
