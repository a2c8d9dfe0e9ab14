"""The local page: the setup view takes a typed server address, the program stores it and
restarts onto the server's page; the tray then opens the settings view."""
import harness
from e2e_case import START_TIMEOUT, STEP_TIMEOUT, EndToEndCase

BRAND = (0x0F, 0x6C, 0xBD)  # primary buttons and switches in the on position


class SetupPageTest(EndToEndCase):
    def test_typed_address_is_stored_and_the_program_restarts_onto_it(self):
        program = self.launch()
        first_item = self.tray.wait_item(program.pid, timeout=START_TIMEOUT)
        window = self.wait_main_window(program)
        self.wait_painted(window, "setup-view", BRAND, 2000)
        self.assertEqual(self.server.request_count(), 0)

        harness.type_text(window, self.server.origin)
        harness.press(window, "Return")

        harness.wait_until(
            lambda: (self.home.stored_settings() or {}).get("serverUrl") == self.server.origin,
            STEP_TIMEOUT, "serverUrl in settings.json")
        # The restart replaces the program in the same process: same id, a new bus connection.
        item = self.tray.wait_item(program.pid, after=1, timeout=START_TIMEOUT)
        self.assertNotEqual(item.sender, first_item.sender)
        self.assertTrue(program.running())
        self.wait_page_answers()
        self.assertGreaterEqual(self.server.requested("GET", "/healthz"), 1)
        self.assertEqual(self.server.requested("GET", "/"), 1)
        self.assertEqual(self.server.answer("desktop_ping")["value"],
                         {"version": "0.1.0", "platform": "linux"})

        item.click("Desktop settings…")
        settings = self.wait_main_window(program, harness.SETTINGS_TITLE)
        self.wait_painted(settings, "settings-view", BRAND, 500)
        item.click("Quit")
        self.assertEqual(program.wait_exit(STEP_TIMEOUT), 0)
