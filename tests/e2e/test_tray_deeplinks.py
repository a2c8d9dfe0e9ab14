"""The tray item as a StatusNotifierItem host sees it, links of the program's own scheme from a
second launch, and the scheme's registration with the desktop."""
import configparser
import os
import shlex
import subprocess

import harness
from e2e_case import START_TIMEOUT, STEP_TIMEOUT, EndToEndCase

# The menu as the host reads it: (type, label, enabled); the program's entry ids beside it.
MENU = [
    ("open", "standard", "Open Vantu", True),
    ("settings", "standard", "Desktop settings…", True),
    (None, "separator", "", True),
    ("sync-status", "standard", "Drive sync: not set up", False),
    ("sync-now", "standard", "Sync now", False),
    ("sync-pause", "standard", "Pause sync", False),
    ("sync-folder", "standard", "Open sync folder", False),
    (None, "separator", "", True),
    ("quit", "standard", "Quit", True),
]


def label_of(entry_id):
    return next(label for id_, _type, label, _enabled in MENU if id_ == entry_id)


class TrayTest(EndToEndCase):
    def test_tray_item_menu_activate_settings_and_quit(self):
        program = self.launch("--minimized")
        item = self.tray.wait_item(program.pid, timeout=START_TIMEOUT)

        properties = item.properties()
        self.assertEqual(properties["Id"], "main")
        self.assertEqual(properties["Status"], "Active")
        self.assertEqual(properties["ToolTip"][2], "Vantu")
        self.assertFalse(properties["ItemIsMenu"])
        self.assertEqual([(width, height) for width, height, _ in properties["IconPixmap"]],
                         [(32, 32)])
        shown = [(entry["type"], entry["label"], entry["enabled"]) for entry in item.menu()]
        self.assertEqual(shown, [(type_, label, enabled) for _id, type_, label, enabled in MENU])

        self.assertEqual(harness.windows(program.pid, harness.MAIN_TITLE, True), [])
        item.activate()
        self.wait_main_window(program)

        item.click(label_of("settings"))
        self.wait_main_window(program, harness.SETTINGS_TITLE)

        item.click(label_of("quit"))
        self.assertEqual(program.wait_exit(STEP_TIMEOUT), 0)

    def test_second_launch_with_a_section_link_queues_it_for_the_page(self):
        self.store_server()
        first = self.launch()
        self.wait_page_answers()
        self.assertEqual(self.server.answer("desktop_ready")["value"], {"pending": []})

        second = self.launch("vantu://open/chat")
        self.assertEqual(second.wait_exit(STEP_TIMEOUT), 0)
        pending = harness.wait_until(lambda: self.server.found(page="main", kind="pending"),
                                     STEP_TIMEOUT, "the page's desktop:pending report")
        self.assertEqual([(entry["ok"], entry["value"]) for entry in pending],
                         [(True, {"pending": [{"path": "/chat", "state": None}]})])
        self.assertTrue(first.running())

    def test_start_registers_the_scheme_handler(self):
        program = self.launch()
        self.tray.wait_item(program.pid, timeout=START_TIMEOUT)
        desktop_id = f"{harness.APP_ID}-vantu-handler.desktop"

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        self.assertTrue(entry.read(os.path.join(self.home.data, "applications", desktop_id)))
        self.assertEqual(entry["Desktop Entry"]["MimeType"], "x-scheme-handler/vantu;")
        self.assertEqual(shlex.split(entry["Desktop Entry"]["Exec"]), [harness.PROGRAM, "%u"])

        mimeapps = configparser.ConfigParser(interpolation=None)
        mimeapps.optionxform = str
        self.assertTrue(mimeapps.read(os.path.join(self.home.config, "mimeapps.list")))
        self.assertEqual(mimeapps["Default Applications"]["x-scheme-handler/vantu"], desktop_id)

        # GIO, as the desktop uses it, picks that entry for the scheme.
        ask = ("from gi.repository import Gio\n"
               "info = Gio.AppInfo.get_default_for_uri_scheme('vantu')\n"
               "print(info.get_id() if info else '')\n")
        answer = subprocess.run(["/usr/bin/python3", "-c", ask], env=self.home.env(),
                                capture_output=True, text=True, timeout=STEP_TIMEOUT,
                                check=True)
        self.assertEqual(answer.stdout.strip(), desktop_id)
