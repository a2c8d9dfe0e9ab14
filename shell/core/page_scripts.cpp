#include "shell/core/page_scripts.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "shell/core/embedded_assets.hpp"
#include "shell/core/fatal.hpp"

namespace vantu::shell {

// Generated at build time from the .js files of shell/core/scripts.
EmbeddedAssetTable global_script_files();

namespace {

constexpr std::array<std::string_view, 7> global_script_paths{
    "/core.js",   "/autostart.js", "/deep-link.js",    "/notification.js",
    "/opener.js", "/store.js",     "/window-state.js",
};

}  // namespace

std::vector<std::string> global_scripts() {
  const EmbeddedAssetTable files = global_script_files();
  std::vector<std::string> scripts;
  scripts.reserve(global_script_paths.size());
  for (std::string_view path : global_script_paths) {
    auto text = files.get(path);
    if (!text) fatal(fmt::format("the global script {} is not built in", path));
    scripts.push_back(std::move(*text));
  }
  return scripts;
}

std::string event_dispatch_script(const EventDelivery& delivery) {
  return "(() => { const internals = window.__SHELL_INTERNALS__;"
         " if (internals && typeof internals.dispatch === 'function') internals.dispatch(" +
         base::compact_json(Json(delivery.listeners)) + ", " +
         base::compact_json(Json(delivery.event)) + ", " + base::compact_json(delivery.payload) +
         "); })();";
}

}  // namespace vantu::shell
