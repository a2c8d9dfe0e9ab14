#include "config/app_identity.hpp"

#include <utility>

#include "shell/core/embedded_assets.hpp"

namespace vantu::config {

// Generated at build time from icons/window.png.
shell::EmbeddedAssetTable window_icon_files();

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

std::expected<std::string, std::string> window_icon_png() {
  auto bytes = window_icon_files().get("/window.png");
  if (!bytes) return std::unexpected("the window icon is not built in");
  return std::move(*bytes);
}

}  // namespace vantu::config
