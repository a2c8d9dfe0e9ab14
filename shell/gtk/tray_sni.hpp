#pragma once

// The tray icon of current Linux desktops: a StatusNotifierItem on the session bus (object
// /StatusNotifierItem, name org.kde.StatusNotifierItem-<pid>-<n>) with a com.canonical.dbusmenu
// menu, registered with the StatusNotifierWatcher now and whenever a watcher appears later.
//
// Host calls arrive as events: Activate as a left click, SecondaryActivate as a middle click and
// ContextMenu as a right click, each a release at the given position. Hosts show the menu
// themselves (ItemIsMenu is false, so a left click activates).
//
// Built and used on the event-loop thread, whose main context dispatches the bus traffic. One
// tray icon at a time per process: the object paths are fixed.

#include <expected>
#include <memory>
#include <string>

#include "shell/core/tray.hpp"

namespace vantu::shell {

// Fails when the options are refused, the icon cannot be decoded, or the session bus cannot be
// reached or already has the objects.
std::expected<std::shared_ptr<TrayIcon>, std::string> create_sni_tray_icon(TrayIconOptions options);

}  // namespace vantu::shell
