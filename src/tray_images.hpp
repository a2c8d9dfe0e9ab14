#pragma once

// The two tray images built into the program (32 × 32 RGBA PNG files from icons/).

#include <expected>
#include <string>

#include "shell/core/tray.hpp"

namespace vantu::app {

std::expected<shell::TrayImage, std::string> plain_tray_image();
// The glyph with a red dot at the top right: one picture for every count above 0.
std::expected<shell::TrayImage, std::string> badge_tray_image();

}  // namespace vantu::app
