#pragma once

// Deep links: the custom URL schemes of the build-time module settings
// ({"deep-link":{"desktop":{"schemes":[...]}}}), the link this process was launched with, links
// of later launches, and the registration of the program as the schemes' handler.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/url.hpp"
#include "shell/core/url_scheme_registration.hpp"

namespace vantu::shell {

// The event a later launch's link is emitted with (natively): a JSON list of URL texts.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// The link of a command line: exactly one argument after the program path that parses as a URL
// of one of `schemes`.
std::optional<Url> launch_link(const std::vector<std::string>& args,
                               const std::vector<std::string>& schemes);

// Registered as state by DeepLinkFacility.
class DeepLinks {
 public:
  DeepLinks(AppHandle app, std::vector<std::string> schemes, std::optional<Url> current,
            std::shared_ptr<UrlSchemeRegistrar> registrar);

  // The configured schemes, in configuration order; empty without settings.
  const std::vector<std::string>& schemes() const { return schemes_; }
  // The link of this launch, or the last one a later launch brought; none without one.
  std::expected<std::optional<std::vector<Url>>, std::string> get_current() const;
  // A later launch's command line: under the launch-link rule its link becomes the current one
  // and is emitted as deep_link_event with a list holding it. Event-loop thread.
  void handle_cli_arguments(const std::vector<std::string>& args);
  std::expected<void, std::string> register_url_scheme(std::string_view scheme) const;

 private:
  AppHandle app_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<Url> current_;
  std::shared_ptr<UrlSchemeRegistrar> registrar_;
};

class DeepLinkFacility : public Facility {
 public:
  explicit DeepLinkFacility(std::shared_ptr<UrlSchemeRegistrar> registrar);
  std::string_view name() const override { return "deep-link"; }
  // Reads the schemes from the context's module settings and the launch link from the command
  // line; settings of the wrong shape fail the build.
  std::expected<void, std::string> init(const AppHandle& app) override;

 private:
  std::shared_ptr<UrlSchemeRegistrar> registrar_;
};

}  // namespace vantu::shell
