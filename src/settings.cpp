#include "src/settings.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "shell/core/facilities.hpp"
#include "shell/core/url.hpp"

namespace vantu::app {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";

std::expected<std::shared_ptr<shell::KvStore>, std::string> settings_store(
    const shell::AppHandle& app) {
  auto stores = app.state<shell::KvStores>();
  if (!stores) return std::unexpected(std::string("the settings store is not available"));
  return stores->open(kSettingsFile);
}

bool switch_value(const shell::Json& entries, std::string_view key, bool fallback) {
  auto found = entries.find(key);
  if (found == entries.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

shell::Json server_url_value(const Settings& settings) {
  if (!settings.server_url) return nullptr;
  return *settings.server_url;
}

}  // namespace

std::expected<std::string, std::string> normalize_server_url(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("server URL is empty"));
  const std::string address = trimmed.find("://") != std::string_view::npos
                                  ? std::string(trimmed)
                                  : "https://" + std::string(trimmed);
  auto url = shell::parse_url(address);
  if (!url) return std::unexpected(fmt::format("invalid server URL: {}", url.error()));
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(
        fmt::format("unsupported scheme \"{}\" \u2014 use http(s)", url->scheme));
  if (!url->username.empty() || !url->password.empty())
    return std::unexpected(std::string("server URL must not contain credentials"));
  if (!url->host) return std::unexpected(std::string("server URL has no host"));
  return fmt::format("{}://{}", url->scheme, shell::host(*url));
}

Settings load_settings(const shell::AppHandle& app) {
  Settings settings;
  auto store = settings_store(app);
  if (!store) return settings;
  shell::Json entries = shell::Json::object();
  for (auto& [key, value] : (*store)->entries())
    entries[key] = std::move(value);

  if (auto stored = entries.find("serverUrl"); stored != entries.end() && stored->is_string()) {
    const auto& text = stored->get_ref<const std::string&>();
    if (auto origin = normalize_server_url(text))
      settings.server_url = std::move(*origin);
    else
      base::log_line(fmt::format("ignoring invalid stored serverUrl {}: {}", text, origin.error()));
  }
  settings.close_to_tray = switch_value(entries, "closeToTray", settings.close_to_tray);
  settings.start_minimized = switch_value(entries, "startMinimized", settings.start_minimized);
  settings.show_badge = switch_value(entries, "showBadge", settings.show_badge);
  settings.notifications = switch_value(entries, "notifications", settings.notifications);
  return settings;
}

std::expected<void, std::string> save_settings(const shell::AppHandle& app,
                                               const Settings& settings) {
  auto store = settings_store(app);
  if (!store) return std::unexpected(store.error());
  const shell::Json value = to_json_value(settings);
  for (const auto& [key, entry] : value.items())
    (*store)->set(key, entry);
  return (*store)->save();
}

shell::Json to_json_value(const Settings& settings) {
  shell::Json value = shell::Json::object();
  value["closeToTray"] = settings.close_to_tray;
  value["notifications"] = settings.notifications;
  value["serverUrl"] = server_url_value(settings);
  value["showBadge"] = settings.show_badge;
  value["startMinimized"] = settings.start_minimized;
  return value;
}

shell::Json settings_answer_json(const Settings& settings) {
  shell::Json value = shell::Json::object();
  value["serverUrl"] = server_url_value(settings);
  value["closeToTray"] = settings.close_to_tray;
  value["startMinimized"] = settings.start_minimized;
  value["showBadge"] = settings.show_badge;
  value["notifications"] = settings.notifications;
  return value;
}

std::unique_lock<std::mutex> lock_settings_changes() {
  static std::mutex changes;
  return std::unique_lock(changes);
}

}  // namespace vantu::app
