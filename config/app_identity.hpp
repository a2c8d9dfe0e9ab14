#pragma once

// The program's identity and the settings fixed when it is built.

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

// The window icon's PNG file, drawn from the page icon as the launcher's and the tray's are.
// Fails only if the file was not built in, which would be a broken build.
std::expected<std::string, std::string> window_icon_png();

}  // namespace vantu::config
