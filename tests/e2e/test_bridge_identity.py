"""Page calls are judged by the document that made them: no page leads a window to the local
page, so a transport kept by another window gets only what the page still shown has; a document
is judged by its own origin, never by the address of a load that did not commit; a refused call costs the loop
nothing; no page closes the main window; a page shown again after back/forward still calls; the
server page's own frames load as in a browser, and only its main frame hands links to the
desktop."""
import os
import time

import harness
from e2e_case import START_TIMEOUT, STEP_TIMEOUT, EndToEndCase


class BridgeIdentityTest(EndToEndCase):
    def files_the_commands_change(self):
        """What the refused commands would have written: the program's settings and sync
        configuration, the mime defaults and the autostart folder, as {path: bytes}."""
        found = {}
        for folder in (self.home.app_folder, os.path.join(self.home.config, "autostart"),
                       os.path.join(self.home.config, "vantu-sync")):
            for root, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(root, name)
                    with open(path, "rb") as file:
                        found[path] = file.read()
        mimeapps = os.path.join(self.home.config, "mimeapps.list")
        if os.path.exists(mimeapps):
            with open(mimeapps, "rb") as file:
                found[mimeapps] = file.read()
        return found

    def assert_main_window_stays(self, program):
        self.assertTrue(program.running())
        self.assertTrue(harness.windows(program.pid, harness.MAIN_TITLE, True),
                        "the main window is gone or hidden")

    def test_a_document_is_judged_by_its_own_origin(self):
        # An undisplayable local file whose load never commits, then the local page itself with
        # the javascript: URL fired while its load is still under way.
        steps = [("app://localhost/shell.d.ts", 1000)]
        steps += [("app://localhost/index.html", delay) for delay in (5, 10, 15, 20, 24)]
        self.store_server()
        foreign = self.server.origin.replace("127.0.0.1", "localhost")
        cases = [("the server's page", self.server.origin, True),
                 ("a page of another origin", foreign, False)]
        for name, origin, granted in cases:
            with self.subTest(name):
                self.server.forget_reports()
                self.server.forget_actions()
                self.server.chain_steps = steps
                program = self.launch()
                try:
                    self.wait_page_answers()
                    before = self.files_the_commands_change()
                    probes = self.server.requested("GET", "/healthz")
                    self.server.ask(f"goto:{origin}/chain?step=0")
                    reports = harness.wait_until(
                        lambda: (found := self.server.found(page="stale")) and
                        len(found) == len(steps) and found, START_TIMEOUT * 2,
                        "a report of every try")
                    for report in reports:
                        # Each document is its creator's, whatever its frame last tried to load.
                        self.assertEqual(report["origin"], origin, report)
                        ping, *privileged = report["answers"]
                        self.assertEqual(ping["ok"], granted, report)
                        for answer in privileged:
                            self.assertEqual(
                                (answer["ok"], answer.get("error")),
                                (False, f"Command {answer['command']} not allowed by ACL"),
                                report)
                    self.assertEqual(self.files_the_commands_change(), before)
                    self.assertEqual(self.server.requested("GET", "/healthz"), probes,
                                     "a new server address was probed")
                    self.assert_main_window_stays(program)
                finally:
                    program.stop()

    def test_a_refused_call_costs_the_loop_nothing(self):
        self.store_server()
        program = self.launch()
        self.wait_page_answers()
        before = self.files_the_commands_change()
        self.server.ask("big")
        report = harness.wait_until(lambda: self.server.found(page="main", kind="big"),
                                    START_TIMEOUT, "the page's report of the huge calls")[0]
        for entry in report["rounds"]:
            self.assertEqual(entry["refusal"], {
                "ok": False,
                "error": f"invalid args for command set_settings: {8 * 1024 * 1024} bytes, more "
                         "than the 65536 a call may carry"}, entry)
            self.assertTrue(entry["ping"]["ok"], entry)
        # The page's ping goes right behind each huge call, and is held against a ping with
        # nothing in front of it in the same round: the machine's speed scales both, while a loop
        # that reads the refused call first stalls for seconds in every round. The best of three
        # rounds, so that one slow moment of a loaded machine does not count.
        fastest = min(entry["pingMs"] for entry in report["rounds"])
        quiet = min(entry["quietMs"] for entry in report["rounds"])
        self.assertLess(fastest, 20 * quiet + 50, report["rounds"])
        self.assertEqual(report["granted"], {
            "command": "notify", "ok": False,
            "error": f"invalid args for command notify: {70 * 1024 + 25} bytes, more than the "
                     "65536 a call may carry"}, report["granted"])
        self.assertEqual(self.files_the_commands_change(), before)
        self.assert_main_window_stays(program)

    def test_no_page_closes_the_main_window(self):
        # closeToTray off: a close that got through would end the program.
        self.home.store_settings({"serverUrl": self.server.origin, "closeToTray": False})
        ignored = "ignored a script's close of the window main"
        # A popup opens only at the user's click.
        cases = [("the page's own window.close()", "close", False),
                 ("a popup of another origin's opener.close()", "open:/closer", True)]
        for name, action, opens_popup in cases:
            with self.subTest(name):
                self.server.forget_reports()
                self.server.forget_actions()
                program = self.launch()
                try:
                    self.wait_page_answers()
                    before = self.files_the_commands_change()
                    self.server.ask(action)
                    if opens_popup:
                        self.click_to_open(program, "main")
                    harness.wait_until(lambda: ignored in program.log(), START_TIMEOUT,
                                       "the program to be asked to close the main window")
                    self.server.ask("ping")
                    ping = harness.wait_until(lambda: self.server.found(page="main", kind="ping"),
                                              START_TIMEOUT, "the main page's ping")[0]
                    self.assertTrue(ping["ok"], ping)
                    self.assertEqual(self.files_the_commands_change(), before)
                    self.assert_main_window_stays(program)
                finally:
                    program.stop()

    def test_a_page_shown_again_by_back_and_forward_still_calls(self):
        self.store_server()
        program = self.launch()
        self.wait_page_answers()
        before = self.files_the_commands_change()
        self.server.ask("goto:/bf1")
        visits = harness.wait_until(
            lambda: (found := self.server.found(page="bf1")) and len(found) >= 2 and found,
            START_TIMEOUT, "bf1 shown again after bf2")
        self.assertTrue(self.server.found(page="bf2"), "the window never went on to bf2")
        for visit in visits:
            self.assertTrue(visit["answer"]["ok"], visit)
        self.assertEqual(self.files_the_commands_change(), before)
        self.assert_main_window_stays(program)

    def test_no_window_is_led_to_the_local_page_from_the_web(self):
        self.store_server()
        foreign = self.server.origin.replace("127.0.0.1", "localhost") + "/foreign"
        cases = [
            ("popup of the server's page", "open:/attack", "main"),
            ("in-app popup led to another site", "goto:" + foreign, "foreign"),
        ]
        for name, action, opener in cases:
            with self.subTest(name):
                self.server.forget_reports()
                program = self.launch()
                try:
                    self.wait_page_answers()
                    # The program's own start writes some of them (its URL scheme).
                    before = self.files_the_commands_change()
                    self.server.ask(action)
                    self.click_to_open(program, opener)
                    report = harness.wait_until(lambda: self.server.found(page="attack"),
                                                START_TIMEOUT, "the attack page's report")[0]
                    self.assertIn("refused a load of app://localhost/index.html", program.log())
                    self.assertFalse(report["moved"], "the main window was led to the local page")
                    # What the kept transport reaches is the page the window still shows, which
                    # has none of these commands.
                    self.assertEqual(len(report["answers"]), 7, report)
                    for answer in report["answers"]:
                        self.assertEqual(
                            (answer["ok"], answer.get("error")),
                            (False, f"Command {answer['command']} not allowed by ACL"), answer)
                    self.assertEqual(self.files_the_commands_change(), before)
                    self.assertTrue(program.running())
                finally:
                    program.stop()

    def test_frames_of_the_server_page_load_their_own_documents(self):
        self.store_server()
        self.launch()
        self.wait_page_answers()
        # The main frame itself still loads no data: document: the page stays to make its frames.
        self.server.ask("goto:data:text/html,<p>main</p>")
        self.server.ask("frames")
        # They run, reach the page, and still get no command. The refused navigation stops the
        # page's loads in flight when it ends, which can take frames or their reports with it:
        # the page is asked for new frames until every kind has spoken.
        refused = "Command desktop_ping not allowed from a frame inside the page"
        expected = {f"{name}: {refused}" for name in ("srcdoc", "data", "blob")}
        asked = [time.monotonic()]

        def every_frame_spoke():
            if time.monotonic() - asked[0] > 5:
                self.server.ask("frames")
                asked[0] = time.monotonic()
            return expected <= {entry["data"] for entry in
                                self.server.found(page="main", kind="frame-message")}
        harness.wait_until(every_frame_spoke, START_TIMEOUT,
                           "a message from each of the page's frames")

    def test_only_the_main_frame_hands_links_to_the_desktop(self):
        handed_over = self.record_hand_offs(("tel",))
        self.store_server()
        self.launch()
        self.wait_page_answers()

        # A frame of the page's origin and one of another origin click tel: and mailto: links
        # (one to the top frame, one in SVG), an area and a mailto: form, another frame is
        # redirected to a tel: URL.
        self.server.ask("links")
        clicked = harness.wait_until(
            lambda: self.server.found(page="main", kind="links-clicked"), START_TIMEOUT,
            "the page's clicks")[0]
        # No click out of the web even starts a navigation in a frame.
        self.assertEqual(clicked["went"], {"srcdoc": [], "foreign": []}, clicked)
        # The redirect is decided as soon as the frame gets it, well before the page's own link
        # is clicked and handed over.
        harness.wait_until(lambda: self.server.requested("GET", "/redirect-out"), STEP_TIMEOUT,
                           "the redirected frame's request")
        self.server.ask("tel")
        harness.wait_until(lambda: "tel:+200" in handed_over(), START_TIMEOUT,
                           "the page's tel: link at the desktop's handler")
        self.assertEqual(handed_over(), ["tel:+200"])

        self.server.ask("mail")
        pending = harness.wait_until(
            lambda: [link for entry in self.server.found(page="main", kind="pending")
                     for link in entry["value"]["pending"]],
            START_TIMEOUT, "the page's mailto: link in the queue")
        self.assertEqual([(link["path"], link["state"]["compose"]["to"]) for link in pending],
                         [("/mail", "200@example.com")], pending)
        self.assertEqual(handed_over(), ["tel:+200"])
