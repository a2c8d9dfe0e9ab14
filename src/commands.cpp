#include "src/commands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "shell/core/deep_links.hpp"
#include "shell/core/facilities.hpp"
#include "shell/core/fatal.hpp"
#include "shell/core/notifications.hpp"
#include "src/app_state.hpp"
#include "src/command_table.hpp"
#include "src/deeplink.hpp"
#include "src/main_window.hpp"
#include "src/remote.hpp"
#include "src/settings.hpp"
#include "src/tray.hpp"

namespace vantu::app {
namespace {

using shell::Json;
using shell::optional_arg;
using shell::required_arg;

template <class T>
std::shared_ptr<T> required_state(const shell::AppHandle& app, const char* what) {
  auto state = app.state<T>();
  if (!state) shell::fatal(std::string(what) + " is not registered");
  return state;
}

bool valid_notification_url(const std::string& url) {
  return url.size() >= 2 && url[0] == '/' && url[1] != '/';
}

}  // namespace

namespace shell_commands {

void notify(const shell::AppHandle& app, const shell::InvokeRequest& request,
            const shell::Responder& responder) {
  auto title = required_arg<std::string>(request, "title");
  if (!title) return responder.reject(title.error());
  auto body = optional_arg<std::string>(request, "body");
  if (!body) return responder.reject(body.error());
  auto url = optional_arg<std::string>(request, "url");
  if (!url) return responder.reject(url.error());
  if (*url && !valid_notification_url(**url)) return responder.reject("invalid notification url");
  if (!load_settings(app).notifications) return responder.resolve(nullptr);
  const std::string shown_title = sanitize_notification_text(*title, 120);
  const std::string shown_body = *body ? sanitize_notification_text(**body, 400) : "";
  auto sink = required_state<shell::NotificationSink>(app, "the notification facility");
  if (auto shown = sink->show(shown_title, shown_body); !shown)
    return responder.reject(shown.error());
  responder.resolve(nullptr);
}

void set_badge(const shell::AppHandle& app, const shell::InvokeRequest& request,
               const shell::Responder& responder) {
  auto count = required_arg<std::uint32_t>(request, "count");
  if (!count) return responder.reject(count.error());
  required_state<AppState>(app, "the application state")->unread.store(*count);
  if (!load_settings(app).show_badge) return responder.resolve(nullptr);
  if (auto applied = apply_badge(app, *count); !applied) return responder.reject(applied.error());
  responder.resolve(nullptr);
}

void desktop_ping(const shell::AppHandle& app, const shell::InvokeRequest&,
                  const shell::Responder& responder) {
  responder.resolve(Json{{"version", app.info().version}, {"platform", platform_name}});
}

void desktop_ready(const shell::AppHandle& app, const shell::InvokeRequest&,
                   const shell::Responder& responder) {
  auto state = app.state<DeepLinkState>();
  if (!state) return responder.reject("the deep-link queue is not available");
  responder.resolve(desktop_ready_answer(state->take_all()));
}

void clear_server(const shell::AppHandle& app, const shell::InvokeRequest&,
                  const shell::Responder& responder) {
  {
    auto lock = lock_settings_changes();
    Settings settings = load_settings(app);
    settings.server_url.reset();
    if (auto saved = save_settings(app, settings); !saved) return responder.reject(saved.error());
  }
  // The call is never answered: the page goes away with this process.
  app.restart();
}

void get_settings(const shell::AppHandle& app, const shell::InvokeRequest&,
                  const shell::Responder& responder) {
  const Json value = to_json_value(load_settings(app));
  if (!value.is_object()) return responder.reject("settings did not serialize to an object");
  std::map<std::string, Json> keys;
  for (const auto& [key, item] : value.items())
    keys[key] = item;
  auto autostart = required_state<shell::StartAtLoginService>(app, "the start-at-login facility");
  keys["autostart"] = autostart->is_enabled().value_or(false);
  keys["version"] = app.info().version;
  keys["platform"] = platform_name;
  keys["canRegisterMailto"] = true;
  Json answer = Json::object();
  for (auto& [key, item] : keys)
    answer[key] = std::move(item);
  responder.resolve(std::move(answer));
}

void set_settings(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder) {
  std::optional<bool> values[4];
  const char* names[4] = {"closeToTray", "startMinimized", "showBadge", "notifications"};
  for (int i = 0; i < 4; ++i) {
    auto value = optional_arg<bool>(request, names[i]);
    if (!value) return responder.reject(value.error());
    values[i] = *value;
  }
  auto lock = lock_settings_changes();
  Settings settings = load_settings(app);
  if (values[0]) settings.close_to_tray = *values[0];
  if (values[1]) settings.start_minimized = *values[1];
  if (values[2]) {
    const bool stored = settings.show_badge;
    settings.show_badge = *values[2];
    if (*values[2] && !stored)
      base::log_failure(
          apply_badge(app, required_state<AppState>(app, "the application state")->unread.load()),
          "showing the unread badge");
    else if (!*values[2])
      base::log_failure(apply_badge(app, 0), "clearing the unread badge");
  }
  if (values[3]) settings.notifications = *values[3];
  if (auto saved = save_settings(app, settings); !saved) return responder.reject(saved.error());
  responder.resolve(settings_answer_json(settings));
}

void set_autostart(const shell::AppHandle& app, const shell::InvokeRequest& request,
                   const shell::Responder& responder) {
  auto enabled = required_arg<bool>(request, "enabled");
  if (!enabled) return responder.reject(enabled.error());
  auto autostart = required_state<shell::StartAtLoginService>(app, "the start-at-login facility");
  auto changed = *enabled ? autostart->enable() : autostart->disable();
  if (!changed) return responder.reject(changed.error());
  responder.resolve(autostart->is_enabled().value_or(*enabled));
}

void register_mailto(const shell::AppHandle& app, const shell::InvokeRequest&,
                     const shell::Responder& responder) {
  auto links = required_state<shell::DeepLinks>(app, "the deep-link facility");
  auto done = links->register_url_scheme("mailto");
  if (done) return responder.resolve(Json{{"ok", true}});
  responder.resolve(Json{{"ok", false}, {"error", done.error()}});
}

void probe_server(const shell::AppHandle&, const shell::InvokeRequest& request,
                  const shell::Responder& responder) {
  auto url = required_arg<std::string>(request, "url");
  if (!url) return responder.reject(url.error());
  responder.resolve(vantu::app::probe_server(*url));
}

void set_server_url(const shell::AppHandle& app, const shell::InvokeRequest& request,
                    const shell::Responder& responder) {
  auto url = required_arg<std::string>(request, "url");
  if (!url) return responder.reject(url.error());
  auto done = vantu::app::set_server_url(app, *url);
  if (!done) responder.reject(done.error());
}

}  // namespace shell_commands

bool invoke_handler(const shell::AppHandle& app, const shell::InvokeRequest& request,
                    shell::Responder responder) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  run_command(*command, app, request, std::move(responder));
  return true;
}

}  // namespace vantu::app
