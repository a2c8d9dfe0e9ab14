#include "shell/core/deep_links.hpp"

#include <algorithm>
#include <utility>

namespace vantu::shell {

std::optional<Url> launch_link(const std::vector<std::string>& args,
                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto url = parse_url(args[1]);
  if (!url || std::ranges::find(schemes, url->scheme) == schemes.end()) return std::nullopt;
  return std::move(*url);
}

DeepLinks::DeepLinks(AppHandle app, std::vector<std::string> schemes, std::optional<Url> current,
                     std::shared_ptr<UrlSchemeRegistrar> registrar)
    : app_(std::move(app)),
      schemes_(std::move(schemes)),
      current_(std::move(current)),
      registrar_(std::move(registrar)) {}

std::expected<std::optional<std::vector<Url>>, std::string> DeepLinks::get_current() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return std::vector<Url>{*current_};
}

void DeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
  auto link = launch_link(args, schemes_);
  if (!link) return;
  const std::string text = serialize(*link);
  {
    std::lock_guard lock(mutex_);
    current_ = std::move(link);
  }
  app_.emit_native(deep_link_event, Json::array({text}));
}

std::expected<void, std::string> DeepLinks::register_url_scheme(std::string_view scheme) const {
  return registrar_->register_url_scheme(scheme);
}

DeepLinkFacility::DeepLinkFacility(std::shared_ptr<UrlSchemeRegistrar> registrar)
    : registrar_(std::move(registrar)) {}

std::expected<void, std::string> DeepLinkFacility::init(const AppHandle& app) {
  std::vector<std::string> schemes;
  const auto& settings = app.context().module_settings;
  const std::string refused = "deep-link settings must name a list of scheme texts";
  if (settings.is_object() && settings.contains("deep-link")) {
    const auto& module = settings["deep-link"];
    if (!module.is_object() || !module.contains("desktop") || !module["desktop"].is_object())
      return std::unexpected(refused);
    const auto& desktop = module["desktop"];
    if (desktop.contains("schemes")) {
      const auto& list = desktop["schemes"];
      if (!list.is_array()) return std::unexpected(refused);
      for (const auto& scheme : list) {
        if (!scheme.is_string()) return std::unexpected(refused);
        schemes.push_back(scheme.get<std::string>());
      }
    }
  }
  auto current = launch_link(app.command_line(), schemes);
  app.manage(std::make_shared<DeepLinks>(app, std::move(schemes), std::move(current), registrar_));
  return {};
}

}  // namespace vantu::shell
