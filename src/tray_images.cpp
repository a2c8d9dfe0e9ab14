#include "src/tray_images.hpp"

#include <fmt/format.h>

#include "shell/core/embedded_assets.hpp"

namespace vantu::app {

// Generated at build time from icons/.
shell::EmbeddedAssetTable tray_image_files();

namespace {

std::expected<shell::TrayImage, std::string> tray_image(std::string_view path) {
  auto bytes = tray_image_files().get(path);
  if (!bytes) return std::unexpected(fmt::format("tray image {} is missing", path));
  shell::PngImage png;
  png.bytes.assign(bytes->begin(), bytes->end());
  if (auto checked = shell::check_tray_image(png); !checked)
    return std::unexpected(checked.error());
  return png;
}

}  // namespace

std::expected<shell::TrayImage, std::string> plain_tray_image() {
  return tray_image("/tray.png");
}

std::expected<shell::TrayImage, std::string> badge_tray_image() {
  return tray_image("/tray-badge.png");
}

}  // namespace vantu::app
