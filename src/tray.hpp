#pragma once

// The tray icon and its menu, the unread badge, the close-to-tray rule of the main window, the
// settings window and which windows keep their geometry.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/core/tray.hpp"

namespace vantu::app {

// The nine entries, the Drive sync ones as `configured` and `paused` say.
shell::TrayMenu tray_menu(bool configured, bool paused);

// Builds the tray icon with the menu, registers it and the SyncMenuItems as state.
std::expected<void, std::string> build_tray(const shell::AppHandle& app, shell::TrayMenu menu);

void on_menu_event(const shell::AppHandle& app, const shell::TrayMenuEvent& event);
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Shows `count` on the tray icon (image and tooltip) and the launcher.
std::expected<void, std::string> apply_badge(const shell::AppHandle& app, std::uint32_t count);

void on_window_event(const shell::AppHandle& app, const shell::Window& window,
                     shell::WindowEvent& event);

bool window_state_filter(std::string_view label);

// "settings": brought forward when it exists, else built.
void open_settings_window(const shell::AppHandle& app);

}  // namespace vantu::app
