"""The test case the end-to-end tests share: a fresh home and fake server per test, the fake
desktop once per test process, and every launched program ended at the end of its test."""
import os
import stat
import sys
import unittest

import harness
from fake_desktop import FakeDesktop
from fake_server import FakeServer
from harness import START_TIMEOUT, STEP_TIMEOUT


class EndToEndCase(unittest.TestCase):
    desktop = None

    @classmethod
    def setUpClass(cls):
        # Bus names can be owned once per process, so every test class shares one fake desktop.
        if EndToEndCase.desktop is None:
            EndToEndCase.desktop = FakeDesktop()

    def setUp(self):
        self.home = harness.Home()
        self.addCleanup(self.home.remove)
        self.server = FakeServer()
        self.addCleanup(self.server.close)
        self.programs = []
        self.addCleanup(self.stop_programs)

    @property
    def tray(self):
        return EndToEndCase.desktop.tray

    @property
    def notifications(self):
        return EndToEndCase.desktop.notifications

    def launch(self, *args):
        program = harness.Program(self.home, args)
        self.programs.append(program)
        return program

    def stop_programs(self):
        reports = []
        for program in reversed(self.programs):
            program.stop()
            log = program.log().strip()
            if log:
                tail = "\n".join(log.splitlines()[-40:])
                print(f"--- output of {program.args[1:]} ---\n{tail}", file=sys.stderr)
            report = program.sanitizer_report()
            if report:
                reports.append(f"--- sanitizer report of {program.args[1:]} ---\n{report}")
        if reports:
            self.fail("\n".join(reports))

    def store_server(self):
        self.home.store_settings({"serverUrl": self.server.origin})

    def wait_main_window(self, program, title=harness.MAIN_TITLE):
        found = harness.wait_until(lambda: harness.windows(program.pid, title, True),
                                   START_TIMEOUT, f"a visible window titled {title!r}")
        return found[0]

    def wait_page_answers(self):
        """Waits for the main page's report of its last command call."""
        harness.wait_until(lambda: self.server.answer("get_settings"), START_TIMEOUT,
                           "the server page's command reports")
        self.assertEqual(self.server.found(kind="no-bridge"), [])
        self.assertEqual(self.server.found(kind="listen-failed"), [])

    def record_hand_offs(self, schemes):
        """Makes a recorder the desktop's handler of links of these schemes; gives a function
        that reads the addresses it was given, in order, once none of its launches still runs."""
        record = os.path.join(self.home.root, "handed-over")
        recorder = os.path.join(self.home.root, "record-hand-off")
        with open(recorder, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
        os.chmod(recorder, os.stat(recorder).st_mode | stat.S_IXUSR)
        applications = os.path.join(self.home.data, "applications")
        os.makedirs(applications, exist_ok=True)
        types = "".join(f"x-scheme-handler/{scheme};" for scheme in schemes)
        with open(os.path.join(applications, "hand-off-recorder.desktop"), "w",
                  encoding="utf-8") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Hand-off recorder\n"
                      f"Exec={recorder} %u\nMimeType={types}\n")
        with open(os.path.join(applications, "mimeapps.list"), "w", encoding="utf-8") as out:
            out.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{scheme}=hand-off-recorder.desktop\n" for scheme in schemes))

        def handed_over():
            # Each launch is a process of its own: one started before another may write after it.
            harness.wait_until(lambda: not harness.running_with_argument(recorder), STEP_TIMEOUT,
                               "the launches of the hand-off recorder to end")
            try:
                with open(record, encoding="utf-8") as file:
                    return file.read().split()
            except FileNotFoundError:
                return []
        return handed_over

    def click_to_open(self, program, page):
        """Clicks the main window once the page of that name has armed its click to open a
        window."""
        harness.wait_until(lambda: self.server.found(page=page, kind="armed"), START_TIMEOUT,
                           f"the {page} page ready to open a window")
        harness.click(self.wait_main_window(program), 640, 420)

    def wait_painted(self, window, name, colour, at_least):
        """Takes pictures of the window until one shows at least that many pixels of colour;
        returns the saved picture's path."""
        def painted():
            path = harness.screenshot(window, name)
            return path if harness.pixels_of_colour(path, colour) >= at_least else None

        path = harness.wait_until(painted, START_TIMEOUT, f"{name} painted")
        harness.log_shot(path)
        return path
