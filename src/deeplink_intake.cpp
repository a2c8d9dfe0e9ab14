#include "src/deeplink_intake.hpp"

#include <span>
#include <utility>

#include "base/log.hpp"
#include "shell/core/deep_links.hpp"
#include "shell/core/fatal.hpp"
#include "src/deeplink.hpp"
#include "src/main_window.hpp"

namespace vantu::app {

void handle_deep_links(const shell::AppHandle& app, std::vector<shell::Url> urls) {
  auto state = app.state<DeepLinkState>();
  if (!state) shell::fatal("the deep-link queue is not registered");
  for (const auto& url : urls) {
    auto link = convert_link(url);
    if (!link) continue;
    state->push(std::move(*link));
    app.emit_to("main", "desktop:pending", nullptr);
    show_main_window(app);
  }
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::filesystem::path) {
  if (auto links = app.state<shell::DeepLinks>()) links->handle_cli_arguments(args);
  show_main_window(app);
  auto mailto = mailto_args(args);
  if (!mailto.empty()) handle_deep_links(app, std::move(mailto));
}

void on_deep_link_event(const shell::AppHandle& app, const shell::Json& payload) {
  if (!payload.is_array()) return;
  std::vector<shell::Url> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = shell::parse_url(item.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  handle_deep_links(app, std::move(urls));
}

void handle_launch_links(const shell::AppHandle& app) {
  if (auto links = app.state<shell::DeepLinks>()) {
    if (auto current = links->get_current(); current && *current)
      handle_deep_links(app, std::move(**current));
  }
  const auto& args = app.command_line();
  if (args.size() > 1) {
    auto mailto = mailto_args(std::span(args).subspan(1));
    if (!mailto.empty()) handle_deep_links(app, std::move(mailto));
  }
}

void register_app_schemes(const shell::AppHandle& app) {
  auto links = app.state<shell::DeepLinks>();
  if (!links) return;
  for (const auto& scheme : links->schemes()) {
    auto done = links->register_url_scheme(scheme);
    if (!done) {
      base::log_line("deep link registration failed: " + done.error());
      return;
    }
  }
}

}  // namespace vantu::app
