#pragma once

// Tray images in the form of a StatusNotifierItem's IconPixmap.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/core/tray.hpp"

namespace vantu::shell {

// The pixels of a PNG file (decoded with gdk-pixbuf), or the pixels as given.
std::expected<RgbaPixels, std::string> tray_image_pixels(const TrayImage& image);

// ARGB32 in network byte order: alpha, red, green, blue for each pixel, rows from the top.
std::vector<std::uint8_t> argb32_network_order(const RgbaPixels& image);

}  // namespace vantu::shell
