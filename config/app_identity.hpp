#pragma once

// The program's identity and the settings fixed when it is built.

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/semver.hpp"

namespace vantu::config {

struct AppIdentity {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;  // reverse-domain: data folder, single-instance names, URL handler
  std::string description;
  std::string package_name;
  std::vector<std::string> authors;
};

// Fails only if the fixed version text does not parse, which would be a broken build.
std::expected<AppIdentity, std::string> app_identity();

// The shell modules' settings keyed by module name:
// {"deep-link":{"desktop":{"schemes":["vantu"]}}}.
nlohmann::json module_settings();

inline constexpr int window_icon_side = 32;
using WindowIcon = std::array<std::uint8_t, window_icon_side * window_icon_side * 4>;

// Raw 8-bit RGBA, rows top to bottom: a white "V" on a brand-blue rounded square.
WindowIcon default_window_icon();

}  // namespace vantu::config
