#include "src/tray.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/log.hpp"
#include "shell/core/fatal.hpp"
#include "src/app_state.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/main_window.hpp"
#include "src/settings.hpp"
#include "src/sync_menu_items.hpp"
#include "src/tray_images.hpp"

namespace vantu::app {
namespace {

// The tray icon as registered state, so that apply_badge finds it.
struct TrayIconState {
  std::shared_ptr<shell::TrayIcon> icon;
};

shell::TrayMenuItem item(std::string id, std::string text, bool enabled) {
  return shell::TrayMenuItem{.id = std::move(id), .text = std::move(text), .enabled = enabled};
}

}  // namespace

shell::TrayMenu tray_menu(bool configured, bool paused) {
  return shell::TrayMenu{{
      item("open", "Open Vantu", true),
      item("settings", "Desktop settings…", true),
      shell::tray_menu_separator(),
      item("sync-status", configured ? "Drive sync: idle" : "Drive sync: not set up", false),
      item("sync-now", "Sync now", configured),
      item("sync-pause", paused ? "Resume sync" : "Pause sync", configured),
      item("sync-folder", "Open sync folder", configured),
      shell::tray_menu_separator(),
      item("quit", "Quit", true),
  }};
}

std::expected<void, std::string> build_tray(const shell::AppHandle& app, shell::TrayMenu menu) {
  auto image = plain_tray_image();
  if (!image) return std::unexpected(image.error());
  shell::TrayIconOptions options;
  options.id = "main";
  options.icon = std::move(*image);
  options.tooltip = "Vantu";
  options.menu = std::move(menu);
  options.on_menu_event = [app](const shell::TrayMenuEvent& event) { on_menu_event(app, event); };
  options.on_icon_event = [app](const shell::TrayIconEvent& event) {
    on_tray_icon_event(app, event);
  };
  auto icon = app.create_tray_icon(std::move(options));
  if (!icon) return std::unexpected(icon.error());
  app.manage(std::make_shared<TrayIconState>(TrayIconState{*icon}));

  auto handle = [&](std::string id) { return shell::TrayMenuItemHandle::of(*icon, std::move(id)); };
  auto status = handle("sync-status");
  auto now = handle("sync-now");
  auto pause = handle("sync-pause");
  auto folder = handle("sync-folder");
  for (const auto* found : {&status, &now, &pause, &folder})
    if (!*found) return std::unexpected(found->error());
  app.manage(std::make_shared<SyncMenuItems>(SyncMenuItems{*status, *now, *pause, *folder}));
  return {};
}

void open_settings_window(const shell::AppHandle& app) {
  if (auto settings = app.get_window("settings")) {
    base::log_failure(settings->show(), "showing the settings window");
    base::log_failure(settings->set_focus(), "focusing the settings window");
    return;
  }
  shell::WindowOptions options;
  options.label = "settings";
  options.page = shell::LocalPage{"index.html#settings"};
  options.title = "Vantu Desktop settings";
  options.inner_size = shell::LogicalSize{460, 640};
  set_local_window_rules(app, options);
  base::log_failure(app.create_window(std::move(options)), "opening the settings window");
}

void on_menu_event(const shell::AppHandle& app, const shell::TrayMenuEvent& event) {
  const std::string& id = event.id;
  if (id == "open") {
    show_main_window(app);
  } else if (id == "settings") {
    open_settings_window(app);
  } else if (id == "sync-now") {
    base::log_failure(sync_now(app), "starting a sync from the tray");
  } else if (id == "sync-pause") {
    base::log_failure(set_paused(app, !drive_sync(app)->is_paused()),
                      "pausing or resuming sync from the tray");
  } else if (id == "sync-folder") {
    open_sync_folder(app);
  } else if (id == "quit") {
    auto state = app.state<AppState>();
    if (!state) shell::fatal("the application state is not registered");
    state->quitting.store(true);
    app.exit(0);
  }
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEventKind::click && event.button == shell::MouseButton::left &&
      event.state == shell::MouseButtonState::up)
    show_main_window(app);
}

std::expected<void, std::string> apply_badge(const shell::AppHandle& app, std::uint32_t count) {
  if (auto tray = app.state<TrayIconState>()) {
    auto image = count > 0 ? badge_tray_image() : plain_tray_image();
    if (!image) return std::unexpected(image.error());
    auto shown = tray->icon->set_icon(std::move(*image));
    if (!shown) return std::unexpected(shown.error());
    base::log_failure(
        tray->icon->set_tooltip(count > 0 ? fmt::format("Vantu — {} unread", count) : "Vantu"),
        "setting the tray tooltip");
  }
  auto main = app.get_window("main");
  if (!main) return {};
  if (count == 0) {
    base::log_failure(main->set_badge_count(0), "clearing the launcher badge");
    return {};
  }
  base::log_failure(main->set_badge_count(count), "setting the launcher badge");
  return {};
}

void on_window_event(const shell::AppHandle& app, const shell::Window& window,
                     shell::WindowEvent& event) {
  auto* close = std::get_if<shell::CloseRequested>(&event);
  if (window.label() != "main" || close == nullptr) return;
  auto state = app.state<AppState>();
  if (!state) shell::fatal("the application state is not registered");
  if (state->quitting.load()) return;
  if (!load_settings(app).close_to_tray) return;
  close->prevent_close();
  base::log_failure(window.hide(), "hiding the main window to the tray");
}

bool window_state_filter(std::string_view label) {
  return !label.starts_with("popup-");
}

}  // namespace vantu::app
