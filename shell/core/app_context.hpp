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

// A PNG file's bytes.
struct PngFile {
  std::vector<std::uint8_t> bytes;
};

struct AppContext {
  AppInfo info;
  base::Json module_settings = base::Json::object();  // by module name
  EmbeddedAssetTable assets;
  // Run in every frame of every hosted page before the page's own scripts, in this order.
  std::vector<std::string> global_scripts;
  PermissionManifests manifests;
  ResolvedAcl acl;              // the compiled-in grants
  PngFile default_window_icon;  // no bytes: the toolkit's default
};

}  // namespace vantu::shell
