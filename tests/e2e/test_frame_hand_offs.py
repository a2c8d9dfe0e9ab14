"""Windows open and links leave for the desktop only at the user's click: the server's page and
its frames (another origin's, a sandboxed one that may open popups, srcdoc ones) get no window and
hand nothing to the desktop by script, and no frame loads a tel:, sip: or mailto: address as a
frame, object, embed or refresh, nor through a MathML link or a link or form in a shadow tree
clicked for real; the page's own links and popups still work when clicked."""
import harness
from e2e_case import START_TIMEOUT, EndToEndCase

HANDED_SCHEMES = ("tel", "sip", "http", "https")


class FrameHandOffTest(EndToEndCase):
    def open_hand_offs_page(self, mode):
        """Starts the program on the server's page and leads it to the hand-offs page; gives the
        program, its main window and the places to click, once every document has tried what
        it tries."""
        self.store_server()
        program = self.launch()
        window = self.wait_main_window(program)
        self.wait_page_answers()
        self.server.ask(f"goto:/hand-offs#{mode}")
        done = harness.wait_until(lambda: self.server.found(page="hand-offs", kind="done"),
                                  START_TIMEOUT, "every document of the page trying")[0]
        self.assertEqual(set(done["done"]), {"main", "foreign", "sandboxed", "srcdoc"}, done)
        spots = harness.wait_until(lambda: self.server.found(page="hand-offs", kind="spots"),
                                   START_TIMEOUT, "the places to click")[-1]["spots"]
        return program, window, spots

    def popups(self, program):
        return harness.windows(program.pid, "Vantu", True)

    def unasked_requests(self):
        with self.server.lock:
            return [path for _, path in self.server.requests if path.startswith("/unasked")]

    def test_windows_open_only_for_a_click(self):
        handed_over = self.record_hand_offs(HANDED_SCHEMES)
        program, window, spots = self.open_hand_offs_page("popups")
        away = self.server.origin.replace("127.0.0.1", "localhost") + "/away"
        # A link to another site and the page's own popup opened with a real click each: the
        # first goes to the desktop's browser, the second becomes a window of the program (over
        # the main window). Both come after every document's tries.
        harness.click(window, *spots["away"])
        harness.wait_until(lambda: away in handed_over(), START_TIMEOUT,
                           "the clicked link at the desktop's browser")
        harness.click(window, *spots["popup"])
        harness.wait_until(lambda: self.server.requested("GET", "/allowed-popup"), START_TIMEOUT,
                           "the clicked popup's page")
        harness.wait_until(lambda: self.popups(program), START_TIMEOUT, "the clicked popup")
        self.assertEqual(handed_over(), [away])
        self.assertEqual(self.unasked_requests(), [])
        self.assertEqual(len(self.popups(program)), 1)
        self.assertTrue(program.running())

    def test_frames_hand_nothing_out(self):
        handed_over = self.record_hand_offs(HANDED_SCHEMES)
        program, window, spots = self.open_hand_offs_page("frames")
        # Real clicks on the foreign frame's MathML link and on its links and forms in open and
        # closed shadow trees, and Enter in a field of a form that has no button.
        clicked = ["math", "open-link", "open-sip", "open-form", "open-formaction", "closed-link",
                   "closed-form", "open-enter"]
        for name in clicked:
            harness.click(window, *spots[name])
        harness.press(window, "Return")
        harness.wait_until(
            lambda: {*clicked, "enter"} <= {name for entry in self.server.found(
                page="hand-offs", kind="frame-clicks") for name in entry["seen"]},
            START_TIMEOUT, "the frame seeing every click and the key")
        # The page's own links still reach the desktop, after everything above.
        harness.click(window, *spots["tel"])
        harness.wait_until(lambda: "tel:+900" in handed_over(), START_TIMEOUT,
                           "the page's tel: link at the desktop's handler")
        harness.click(window, *spots["mail"])
        pending = harness.wait_until(
            lambda: [link for entry in self.server.found(page="hand-offs", kind="pending")
                     for link in entry["value"]["pending"]],
            START_TIMEOUT, "the page's mailto: link in the queue")
        self.assertEqual([link["state"]["compose"]["to"] for link in pending],
                         ["900@example.com"], pending)
        self.assertEqual(handed_over(), ["tel:+900"])
        self.assertTrue(program.running())
