"""Page calls are judged by the document that made them: a transport kept by another window
after its own document was replaced by the local page gets nothing; the server page's own
frames load as in a browser."""
import os

import harness
from e2e_case import START_TIMEOUT, EndToEndCase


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
            ("popup of the server's page", "open:/attack"),
            ("in-app popup led to another site", "goto:" + foreign),
        ]
        for name, action in cases:
            with self.subTest(name):
                self.server.forget_reports()
                program = self.launch()
                try:
                    self.wait_page_answers()
                    # The program's own start writes some of them (its URL scheme).
                    before = self.files_the_commands_change()
                    self.server.ask(action)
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
        # They run, reach the page, and still get no command.
        refused = "Command desktop_ping not allowed from a frame inside the page"
        expected = {f"{name}: {refused}" for name in ("srcdoc", "data", "blob")}
        harness.wait_until(
            lambda: expected <= {entry["data"] for entry in
                                 self.server.found(page="main", kind="frame-message")},
            START_TIMEOUT, "a message from each of the page's frames")
