#pragma once

// The desktop settings: one small record kept in "settings.json" of the application's data
// folder. Every decision that depends on a setting loads the record when it is made; nobody
// keeps a copy.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"

namespace vantu::app {

struct Settings {
  std::optional<std::string> server_url;  // an origin made by normalize_server_url
  bool close_to_tray = true;
  bool start_minimized = false;
  bool show_badge = true;
  bool notifications = true;

  bool operator==(const Settings&) const = default;
};

// Typed address text to "scheme://host[:port]" (http or https, port only when not the
// default), or a plain English error.
std::expected<std::string, std::string> normalize_server_url(std::string_view text);

// The stored record; defaults for whatever is missing, unusable or unreadable.
Settings load_settings(const shell::AppHandle& app);

// Writes all five keys and saves the file at once; other keys of the file stay.
std::expected<void, std::string> save_settings(const shell::AppHandle& app,
                                               const Settings& settings);

// The five keys in byte order: closeToTray, notifications, serverUrl, showBadge, startMinimized.
shell::Json to_json_value(const Settings& settings);

// The answer of set_settings: serverUrl, closeToTray, startMinimized, showBadge, notifications.
shell::Json settings_answer_json(const Settings& settings);

// Serialises the load-change-save sequences of set_settings, clear_server and set_server_url,
// so that two changes made at once do not lose each other's values.
std::unique_lock<std::mutex> lock_settings_changes();

}  // namespace vantu::app
