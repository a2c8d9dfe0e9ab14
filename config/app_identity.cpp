#include "config/app_identity.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::config {

std::expected<AppIdentity, std::string> app_identity() {
  constexpr std::string_view version = "0.1.0";
  auto semantic = parse_semver(version);
  if (!semantic) return std::unexpected(semantic.error());
  return AppIdentity{
      .product_name = "Vantu Desktop",
      .version = std::string(version),
      .semantic_version = *semantic,
      .identifier = "app.vantu.client",
      .description = "Vantu Desktop \u2014 native shell around the Vantu groupware web app",
      .package_name = "vantu-desktop",
      .authors = {},
  };
}

nlohmann::json module_settings() {
  nlohmann::json schemes = nlohmann::json::object();
  schemes["schemes"] = nlohmann::json::array({"vantu"});
  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"] = std::move(schemes);
  nlohmann::json settings = nlohmann::json::object();
  settings["deep-link"] = std::move(deep_link);
  return settings;
}

namespace {

constexpr std::array<std::uint8_t, 4> brand{0x0f, 0x6c, 0xbd, 0xff};
constexpr std::array<std::uint8_t, 4> white{0xff, 0xff, 0xff, 0xff};
constexpr std::array<std::uint8_t, 4> clear{0, 0, 0, 0};

// Pixel centres outside the square's rounded corners (radius 7) stay transparent.
bool inside_rounded_square(double x, double y) {
  constexpr double side = window_icon_side, radius = 7;
  double cx = std::clamp(x, radius, side - radius);
  double cy = std::clamp(y, radius, side - radius);
  return std::hypot(x - cx, y - cy) <= radius;
}

// Two strokes from the top corners of the letter meeting at the bottom centre.
bool on_letter_v(double x, double y) {
  constexpr double top = 8, bottom = 24, left = 8, right = 24, half_width = 1.8;
  if (y < top || y > bottom) return false;
  double t = (y - top) / (bottom - top);
  double left_stroke = left + t * (16 - left);
  double right_stroke = right - t * (right - 16);
  return std::abs(x - left_stroke) <= half_width || std::abs(x - right_stroke) <= half_width;
}

}  // namespace

WindowIcon default_window_icon() {
  WindowIcon icon{};
  for (int row = 0; row < window_icon_side; ++row) {
    for (int column = 0; column < window_icon_side; ++column) {
      double x = column + 0.5, y = row + 0.5;
      const auto& colour = !inside_rounded_square(x, y) ? clear : on_letter_v(x, y) ? white : brand;
      std::copy(colour.begin(), colour.end(), icon.begin() + (row * window_icon_side + column) * 4);
    }
  }
  return icon;
}

}  // namespace vantu::config
