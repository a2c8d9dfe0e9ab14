#!/usr/bin/env bash
# Draws the two 32 × 32 RGBA tray images from the page icon: the plain glyph, and the glyph with
# a red dot at the top right for unread items; and the 128 × 128 window icon, drawn as the
# launcher's icons are. Run after changing ui/icon.svg; commit the PNGs.
# Needs python3-gi with GdkPixbuf's SVG loader (librsvg2-common), rsvg-convert and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
GdkPixbuf.Pixbuf.new_from_file_at_size("../ui/icon.svg", 32, 32).savev("tray.png", "png", [], [])
PY
convert tray.png -background none -gravity center -extent 32x32 -strip PNG32:tray.png
convert tray.png -fill '#e5484d' -stroke white -strokewidth 1.5 -draw 'circle 25,6.5 25,1.5' \
  -strip PNG32:tray-badge.png
rsvg-convert --width=128 --height=128 --keep-aspect-ratio --output=window.png ../ui/icon.svg
