"""The window's identity on the desktop: its class names the desktop entry, and its icon is the
page icon's artwork, as the launcher's and the tray's are."""
import os
import re
import subprocess

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import harness  # noqa: E402
from e2e_case import EndToEndCase  # noqa: E402

ICON_SVG = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "icon.svg")


def xprop(window, *names):
    return subprocess.run(["xprop", "-id", window, *names], check=True, capture_output=True,
                          text=True, timeout=harness.STEP_TIMEOUT).stdout


def window_icons(window):
    """The images of _NET_WM_ICON by size: (width, height) -> RGBA bytes."""
    numbers = [int(n) for n in re.findall(r"\d+", xprop(window, "-notype", "32c",
                                                        "_NET_WM_ICON").split("=", 1)[1])]
    icons = {}
    while len(numbers) >= 2:
        width, height = numbers[0], numbers[1]
        argb = numbers[2:2 + width * height]
        numbers = numbers[2 + width * height:]
        icons[(width, height)] = bytes(
            channel for pixel in argb
            for channel in ((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255, pixel >> 24))
    return icons


def svg_pixels(size):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(ICON_SVG, size, size)
    assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
    stride, data = pixbuf.get_rowstride(), pixbuf.get_pixels()
    return b"".join(data[row * stride:row * stride + size * 4] for row in range(size))


def desktop_entry_beside(program):
    path = os.path.join(os.path.dirname(program), "..", "share", "applications",
                        f"{harness.APP_ID}.desktop")
    return path if os.path.exists(path) else None


class WindowIdentityTest(EndToEndCase):
    def test_window_class_names_the_desktop_entry_and_icon_is_the_artwork(self):
        program = self.launch()
        window = self.wait_main_window(program)

        found = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', xprop(window, "WM_CLASS"))
        self.assertIsNotNone(found, "the window has no WM_CLASS")
        self.assertEqual(found.groups(), (harness.APP_ID, harness.APP_ID))
        entry = desktop_entry_beside(harness.PROGRAM)
        if entry:
            with open(entry, encoding="utf-8") as file:
                self.assertIn(f"StartupWMClass={found.group(2)}\n", file.read())

        icons = window_icons(window)
        self.assertIn((128, 128), icons, f"window icon sizes {sorted(icons)}")
        want = svg_pixels(128)
        shown = icons[(128, 128)]
        # Two renderings of the same drawing may round a channel differently, and a clear
        # pixel's colour is no part of it: channels are compared weighted by their alpha.
        def weighted(rgba, i):
            return [rgba[i + c] * rgba[i + 3] // 255 for c in range(3)] + [rgba[i + 3]]

        worst = max(abs(a - b) for i in range(0, len(want), 4)
                    for a, b in zip(weighted(shown, i), weighted(want, i)))
        self.assertLessEqual(worst, 8, "the window icon is not the page icon's artwork")
