#include "shell/core/tray.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace vantu::shell {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::expected<void, std::string> check_png(const PngImage& png) {
  if (png.bytes.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), png.bytes.begin())) {
    return std::unexpected("tray image is not a PNG file");
  }
  return {};
}

std::expected<void, std::string> check_rgba(const RgbaPixels& rgba) {
  if (rgba.width == 0 || rgba.height == 0) {
    return std::unexpected(
        fmt::format("tray image of {}x{} pixels has no pixels", rgba.width, rgba.height));
  }
  const std::uint64_t expected_size = std::uint64_t{rgba.width} * rgba.height * 4;
  if (rgba.pixels.size() != expected_size) {
    return std::unexpected(fmt::format("tray image of {}x{} pixels needs {} bytes, has {}",
                                       rgba.width, rgba.height, expected_size, rgba.pixels.size()));
  }
  return {};
}

}  // namespace

TrayMenuItem tray_menu_separator() {
  return TrayMenuItem{.separator = true};
}

std::expected<void, std::string> check_tray_image(const TrayImage& image) {
  if (const auto* png = std::get_if<PngImage>(&image)) return check_png(*png);
  return check_rgba(std::get<RgbaPixels>(image));
}

std::expected<void, std::string> check_tray_icon_options(const TrayIconOptions& options) {
  if (auto checked = check_tray_image(options.icon); !checked) return checked;
  std::set<std::string_view> ids;
  for (const TrayMenuItem& item : options.menu.items) {
    if (item.separator) continue;
    if (!ids.insert(item.id).second) {
      return std::unexpected(fmt::format("tray menu item id \"{}\" is used twice", item.id));
    }
  }
  return {};
}

TrayIcon::TrayIcon(TrayIconOptions options)
    : id_(std::move(options.id)),
      icon_(std::move(options.icon)),
      tooltip_(std::move(options.tooltip)),
      items_(std::move(options.menu.items)),
      on_icon_event_(std::move(options.on_icon_event)),
      on_menu_event_(std::move(options.on_menu_event)) {}

const TrayMenuItem* TrayIcon::find_item(std::string_view item_id) const {
  const auto index = item_index(item_id);
  return index ? &items_[*index] : nullptr;
}

std::expected<std::size_t, std::string> TrayIcon::item_index(std::string_view item_id) const {
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const TrayMenuItem& item) {
    return !item.separator && item.id == item_id;
  });
  if (found == items_.end()) {
    return std::unexpected(fmt::format("tray menu has no item \"{}\"", item_id));
  }
  return static_cast<std::size_t>(found - items_.begin());
}

std::expected<void, std::string> TrayIcon::set_icon(TrayImage image) {
  if (auto checked = check_tray_image(image); !checked) return checked;
  if (auto shown = show_icon(image); !shown) return shown;
  icon_ = std::move(image);
  return {};
}

std::expected<void, std::string> TrayIcon::set_tooltip(std::string tooltip) {
  if (auto shown = show_tooltip(tooltip); !shown) return shown;
  tooltip_ = std::move(tooltip);
  return {};
}

std::expected<void, std::string> TrayIcon::set_item_text(std::string_view item_id,
                                                         std::string text) {
  const auto index = item_index(item_id);
  if (!index) return std::unexpected(index.error());
  TrayMenuItem changed = items_[*index];
  changed.text = std::move(text);
  if (auto shown = show_item(*index, changed); !shown) return shown;
  items_[*index] = std::move(changed);
  return {};
}

std::expected<void, std::string> TrayIcon::set_item_enabled(std::string_view item_id,
                                                            bool enabled) {
  const auto index = item_index(item_id);
  if (!index) return std::unexpected(index.error());
  TrayMenuItem changed = items_[*index];
  changed.enabled = enabled;
  if (auto shown = show_item(*index, changed); !shown) return shown;
  items_[*index] = std::move(changed);
  return {};
}

void TrayIcon::deliver_menu_choice(std::string_view item_id) {
  const TrayMenuItem* item = find_item(item_id);
  if (item == nullptr || !item->enabled || !on_menu_event_) return;
  // A copy: the handler may change the item it was called for.
  on_menu_event_(TrayMenuEvent{.id = item->id});
}

void TrayIcon::deliver_icon_event(TrayIconEvent event) {
  if (!on_icon_event_) return;
  event.id = id_;
  on_icon_event_(event);
}

TrayMenuItemHandle::TrayMenuItemHandle(std::weak_ptr<TrayIcon> tray, std::string id)
    : tray_(std::move(tray)), id_(std::move(id)) {}

std::expected<TrayMenuItemHandle, std::string> TrayMenuItemHandle::of(
    const std::shared_ptr<TrayIcon>& tray, std::string item_id) {
  if (tray->find_item(item_id) == nullptr) {
    return std::unexpected(fmt::format("tray menu has no item \"{}\"", item_id));
  }
  return TrayMenuItemHandle(tray, std::move(item_id));
}

std::expected<void, std::string> TrayMenuItemHandle::set_text(std::string text) const {
  const auto tray = tray_.lock();
  if (!tray) return std::unexpected(fmt::format("tray menu item \"{}\" is gone", id_));
  return tray->set_item_text(id_, std::move(text));
}

std::expected<void, std::string> TrayMenuItemHandle::set_enabled(bool enabled) const {
  const auto tray = tray_.lock();
  if (!tray) return std::unexpected(fmt::format("tray menu item \"{}\" is gone", id_));
  return tray->set_item_enabled(id_, enabled);
}

}  // namespace vantu::shell
