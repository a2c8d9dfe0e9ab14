"""Page calls are judged by the document that made them: a transport kept by another window
after its own document was replaced by the local page gets nothing; the server page's own
frames load as in a browser, and only its main frame hands links to the desktop."""
import os
import stat
import time

import harness
from e2e_case import START_TIMEOUT, STEP_TIMEOUT, EndToEndCase


class BridgeIdentityTest(EndToEndCase):
    def files_the_commands_change(self):
        """What the refused commands would have written: the program's settings and sync
        configuration, the mime defaults and the autostart folder, as {path: bytes}."""
        found = {}
        for folder in (self.home.app_folder, os.path.join(self.home.config, "autostart")):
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

    def test_kept_transport_of_a_replaced_document_is_refused(self):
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
                    self.assertTrue(report["moved"], "the main window never left its page")
                    self.assertEqual(len(report["answers"]), 7, report)
                    for answer in report["answers"]:
                        self.assertEqual(
                            (answer["ok"], answer.get("error")),
                            (False, f"Command {answer['command']} refused: "
                                    "the calling document is gone"), answer)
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

    def record_phone_links(self):
        """Makes a recorder the desktop's handler of tel: links; gives the file it writes each
        address it is given to, one a line."""
        record = os.path.join(self.home.root, "phone-links")
        recorder = os.path.join(self.home.root, "record-phone-link")
        with open(recorder, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
        os.chmod(recorder, os.stat(recorder).st_mode | stat.S_IXUSR)
        applications = os.path.join(self.home.data, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "phone-recorder.desktop"), "w",
                  encoding="utf-8") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Phone recorder\n"
                      f"Exec={recorder} %u\nMimeType=x-scheme-handler/tel;\n")
        with open(os.path.join(applications, "mimeapps.list"), "w", encoding="utf-8") as out:
            out.write("[Default Applications]\nx-scheme-handler/tel=phone-recorder.desktop\n")
        return record

    def test_only_the_main_frame_hands_links_to_the_desktop(self):
        record = self.record_phone_links()
        self.store_server()
        self.launch()
        self.wait_page_answers()

        def handed_over():
            try:
                with open(record, encoding="utf-8") as file:
                    return file.read().split()
            except FileNotFoundError:
                return []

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
