#pragma once

// A notification-area icon with a menu, independent of the desktop it shows on. A backend derives
// from TrayIcon and shows what the neutral model holds; the model checks every change first and
// decides which events reach the program.
//
// Thread rule: a TrayIcon, its handles and its callbacks belong to the event-loop thread. Another
// thread changes the tray by handing the change to the event loop (the application's run_on_main).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantu::shell {

// Decoded pixels: 4 bytes a pixel (red, green, blue, alpha; alpha not premultiplied), rows from
// the top.
struct RgbaPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A PNG file as it is stored; the backend decodes it when it shows it.
struct PngImage {
  std::vector<std::uint8_t> bytes;
};

using TrayImage = std::variant<PngImage, RgbaPixels>;

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  // A separator line; its id, text and state are not used.
  bool separator = false;
};

TrayMenuItem tray_menu_separator();

struct TrayMenu {
  std::vector<TrayMenuItem> items;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  // The icon's id.
  std::string id;
  TrayPosition position;
  // The button of a click or double click; the state of a click.
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
};

struct TrayMenuEvent {
  // The id of the chosen item.
  std::string id;
};

struct TrayIconOptions {
  std::string id;
  TrayImage icon;
  std::string tooltip;
  TrayMenu menu;
  // The left button never opens the menu: it gives click events; the menu opens where the desktop
  // shows context menus (the right button).
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const TrayMenuEvent&)> on_menu_event;
};

// PNG data must start with the PNG signature; pixels must be width × height × 4 bytes, neither
// side 0.
std::expected<void, std::string> check_tray_image(const TrayImage& image);

// The icon as above, and item ids that are unique in the menu (separators aside), since events and
// handles name items by id.
std::expected<void, std::string> check_tray_icon_options(const TrayIconOptions& options);

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  const TrayImage& icon() const { return icon_; }
  const std::string& tooltip() const { return tooltip_; }
  // The entries in menu order, with their current texts and states.
  const std::vector<TrayMenuItem>& menu_items() const { return items_; }
  // The item with this id; null for an unknown id.
  const TrayMenuItem* find_item(std::string_view item_id) const;

  // Each change shows at once. A change the backend cannot show fails with a text and leaves the
  // model as it was.
  std::expected<void, std::string> set_icon(TrayImage image);
  std::expected<void, std::string> set_tooltip(std::string tooltip);
  std::expected<void, std::string> set_item_text(std::string_view item_id, std::string text);
  std::expected<void, std::string> set_item_enabled(std::string_view item_id, bool enabled);

 protected:
  // `options` have passed check_tray_icon_options; the backend shows them before it is used.
  explicit TrayIcon(TrayIconOptions options);

  // A choice made in the shown menu: reaches the program only for an enabled item of this menu.
  void deliver_menu_choice(std::string_view item_id);
  // The icon's id is filled in.
  void deliver_icon_event(TrayIconEvent event);

 private:
  virtual std::expected<void, std::string> show_icon(const TrayImage& image) = 0;
  virtual std::expected<void, std::string> show_tooltip(const std::string& tooltip) = 0;
  virtual std::expected<void, std::string> show_item(std::size_t index,
                                                     const TrayMenuItem& item) = 0;

  std::expected<std::size_t, std::string> item_index(std::string_view item_id) const;

  std::string id_;
  TrayImage icon_;
  std::string tooltip_;
  std::vector<TrayMenuItem> items_;
  std::function<void(const TrayIconEvent&)> on_icon_event_;
  std::function<void(const TrayMenuEvent&)> on_menu_event_;
};

// One item of a tray icon's menu, named by its id; copied freely, used on the event-loop thread.
// A change made through it shows in the menu at once.
class TrayMenuItemHandle {
 public:
  // Fails when the tray's menu has no item with this id.
  static std::expected<TrayMenuItemHandle, std::string> of(const std::shared_ptr<TrayIcon>& tray,
                                                           std::string item_id);

  const std::string& id() const { return id_; }
  // Each fails once the tray icon is gone.
  std::expected<void, std::string> set_text(std::string text) const;
  std::expected<void, std::string> set_enabled(bool enabled) const;

 private:
  TrayMenuItemHandle(std::weak_ptr<TrayIcon> tray, std::string id);

  std::weak_ptr<TrayIcon> tray_;
  std::string id_;
};

}  // namespace vantu::shell
