"""The stored server's page in the main window: its commands, its popup, downloads, a hidden
start, a second launch, and the local page when no server is stored."""
import os

import harness
from e2e_case import START_TIMEOUT, STEP_TIMEOUT, EndToEndCase
from fake_server import REPORT_PDF

BRAND = (0x0F, 0x6C, 0xBD)  # the primary button of the setup view


class ServerPageTest(EndToEndCase):
    def test_page_calls_its_commands_and_popup_is_refused(self):
        self.store_server()
        program = self.launch()
        self.wait_page_answers()

        ping = self.server.answer("desktop_ping")
        self.assertTrue(ping["ok"], ping)
        self.assertEqual(list(ping["value"].items()), [("version", "0.1.0"), ("platform", "linux")])
        for command in ("set_badge", "notify"):
            answer = self.server.answer(command)
            self.assertEqual((answer["ok"], answer["value"]), (True, None), answer)
        item = self.tray.wait_item(program.pid, timeout=START_TIMEOUT)
        self.assertEqual(item.properties()["ToolTip"][2], "Vantu — 3 unread")
        harness.wait_until(lambda: ("Fake title", "Fake body") in self.notifications.shown,
                           STEP_TIMEOUT, "the page's notification at the daemon")
        ready = self.server.answer("desktop_ready")
        self.assertEqual((ready["ok"], ready["value"]), (True, {"pending": []}), ready)
        refused = self.server.answer("get_settings")
        self.assertEqual((refused["ok"], refused["error"]),
                         (False, "Command get_settings not allowed by ACL"))

        self.server.ask("popup")
        self.click_to_open(program, "main")
        popup = harness.wait_until(lambda: self.server.found(page="popup"), START_TIMEOUT,
                                   "the popup page's report")[0]
        self.assertEqual(popup["kind"], "answers", popup)
        self.assertEqual(
            [(answer["command"], answer["ok"], answer.get("error")) for answer in popup["answers"]],
            [(command, False, f"Command {command} not allowed by ACL")
             for command in ("desktop_ping", "set_badge", "notify", "desktop_ready")])
        self.assertTrue(harness.windows(program.pid, "Vantu", True), "no popup window shown")
        # Its notify was refused above: no notification of it can follow.
        self.assertNotIn(("Popup title", "Popup body"), self.notifications.shown)
        self.assertTrue(program.running())

    def test_downloads_land_in_the_download_folder_under_free_names(self):
        self.store_server()
        self.launch()
        self.wait_page_answers()
        for name in ("report.pdf", "report (1).pdf"):
            self.server.ask("download")
            harness.wait_until(lambda: ("Download finished", name) in self.notifications.shown,
                               START_TIMEOUT, f"the finished download of {name}")
            with open(os.path.join(self.home.downloads, name), "rb") as file:
                self.assertEqual(file.read(), REPORT_PDF)
        self.assertEqual(sorted(os.listdir(self.home.downloads)), ["report (1).pdf", "report.pdf"])

    def test_minimized_anywhere_on_the_command_line_starts_hidden(self):
        self.store_server()
        cases = [
            (("--x", "--minimized", "--y"), False),
            (("--x", "--Minimized", "--y"), True),
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                program = self.launch(*args)
                self.tray.wait_item(program.pid, timeout=START_TIMEOUT)
                # Once the page has run, a main window that was to be shown has been mapped.
                self.server.forget_reports()
                self.wait_page_answers()
                visible = harness.windows(program.pid, harness.MAIN_TITLE, True)
                self.assertEqual(bool(visible), shown)
                program.stop()

    def test_second_launch_ends_at_once_and_first_keeps_running(self):
        self.store_server()
        first = self.launch()
        self.wait_page_answers()
        item = self.tray.wait_item(first.pid, timeout=START_TIMEOUT)

        second = self.launch("--y")
        self.assertEqual(second.wait_exit(STEP_TIMEOUT), 0)
        self.assertEqual(self.tray.final_registrations_of(second.pid), [])
        self.assertTrue(first.running())
        self.assertTrue(harness.windows(first.pid, harness.MAIN_TITLE, True))
        self.assertEqual(item.properties()["Id"], "main")
        self.assertEqual(self.server.requested("GET", "/"), 1)

    def test_without_server_the_main_window_shows_the_local_page(self):
        program = self.launch()
        window = self.wait_main_window(program)
        self.wait_painted(window, "no-server-main-window", BRAND, 2000)
        self.tray.wait_item(program.pid, timeout=START_TIMEOUT)
        self.assertEqual(self.server.request_count(), 0)
