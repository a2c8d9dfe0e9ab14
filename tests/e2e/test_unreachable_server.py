"""A stored server that does not answer: the main window says why its page could not be
loaded, and F5 loads it once the server answers."""
import socket

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

import harness  # noqa: E402
from e2e_case import START_TIMEOUT, EndToEndCase  # noqa: E402
from fake_server import FakeServer  # noqa: E402


def page_text(window):
    """The text of the window's page, selected and copied as a user would."""
    harness.press(window, "ctrl+a")
    harness.press(window, "ctrl+c")
    Gtk.init_check([])
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""


class UnreachableServerTest(EndToEndCase):
    def wait_text(self, window, words):
        return harness.wait_until(lambda: words in page_text(window) and page_text(window),
                                  START_TIMEOUT, f"{words!r} on the page")

    def test_refused_connection_shows_the_reason_and_f5_loads_the_page_once_it_answers(self):
        # A port bound but not listening refuses connections, and stays this test's: the server
        # binds it beside the held socket (both with SO_REUSEADDR) before that one goes.
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        held.bind(("127.0.0.1", 0))
        port = held.getsockname()[1]
        self.addCleanup(held.close)
        self.home.store_settings({"serverUrl": f"http://127.0.0.1:{port}"})
        program = self.launch()
        window = self.wait_main_window(program)
        self.wait_text(window, "Could not connect to 127.0.0.1: Connection refused")

        server = FakeServer(port)
        self.addCleanup(server.close)
        held.close()
        harness.press(window, "F5")
        harness.wait_until(lambda: server.answer("get_settings"), START_TIMEOUT,
                           "the server page's command reports after F5")
        self.assertEqual(server.found(kind="no-bridge"), [])

    def test_restricted_port_shows_why_instead_of_a_blank_page(self):
        self.home.store_settings({"serverUrl": "http://127.0.0.1:1"})
        program = self.launch()
        window = self.wait_main_window(program)
        text = self.wait_text(window, "Not allowed to use restricted network port")
        self.assertIn("http://127.0.0.1:1/", text)
