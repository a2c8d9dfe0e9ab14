#pragma once

// The build-time record the program hands to the shell when the application is built.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/core/acl.hpp"
#include "shell/core/embedded_assets.hpp"

namespace vantu::shell {

struct AppInfo {
  std::string name;        // product name, "Vantu Desktop"
  std::string version;     // "0.1.0"
  std::string identifier;  // reverse-domain application identifier
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit RGBA, rows top to bottom
};

struct AppContext {
  AppInfo info;
  base::Json module_settings = base::Json::object();  // by module name
  EmbeddedAssetTable assets;
  // Run in every frame of every hosted page before the page's own scripts, in this order.
  std::vector<std::string> global_scripts;
  PermissionManifests manifests;
  ResolvedAcl acl;  // the compiled-in grants
  RgbaImage default_window_icon;
};

}  // namespace vantu::shell
