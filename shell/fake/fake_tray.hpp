#pragma once

// A tray icon that shows nothing: tests read what the program put into it (icon, tooltip, the
// items with their texts and states through TrayIcon) and fire the events a desktop would send.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/tray.hpp"

namespace vantu::shell {

class FakeTrayIcon final : public TrayIcon {
 public:
  // Fails like a real backend on options that check_tray_icon_options refuses.
  static std::expected<std::shared_ptr<FakeTrayIcon>, std::string> create(TrayIconOptions options);

  // A choice in the menu, delivered as the desktop's would be: only for an enabled item.
  void choose(std::string_view item_id) { deliver_menu_choice(item_id); }
  void fire_icon_event(TrayIconEvent event) { deliver_icon_event(std::move(event)); }
  void click(MouseButton button, MouseButtonState state, TrayPosition position = {});

 private:
  explicit FakeTrayIcon(TrayIconOptions options) : TrayIcon(std::move(options)) {}

  std::expected<void, std::string> show_icon(const TrayImage&) override { return {}; }
  std::expected<void, std::string> show_tooltip(const std::string&) override { return {}; }
  std::expected<void, std::string> show_item(std::size_t, const TrayMenuItem&) override {
    return {};
  }
};

}  // namespace vantu::shell
