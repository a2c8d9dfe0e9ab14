/*
 * Builds a dbusmenu tree for the tray: a root item with one child per TrayMenuItem, published by a
 * DbusmenuServer at kTrayMenuObjectPath. The constructor fills entries_ and ids_ side by side, so
 * position i in either is item i, separators included. Activation arrives through
 * on_item_activated, which maps the clicked entry back to its id and passes it to on_clicked_.
 * show_item rewrites one entry in place, and the destructor disconnects every activation handler
 * before the entries are released.
 */
#include "shell/gtk/tray_dbusmenu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <utility>

namespace vantu::shell {
namespace {

// A single "_" marks the next letter as the mnemonic in a dbusmenu label; doubled, it shows.
std::string label_text(std::string_view text) {
  // Each underscore is written twice, so "Save_As" becomes "Save__As" and shows as typed, with no
  // mnemonic.
  std::string label;
  for (const char c : tray_dbus_text(text)) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

void show_entry(DbusmenuMenuitem* entry, const TrayMenuItem& item) {
  dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL,
                                 label_text(item.text).c_str());
  dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
}

}  // namespace

std::string tray_dbus_text(std::string_view text) {
  // The explicit length means the view need not end in a NUL; g_autofree frees the GLib string
  // after the return copies it into a std::string.
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

TrayDbusMenu::TrayDbusMenu(const std::vector<TrayMenuItem>& items,
                           std::function<void(std::string_view)> on_clicked)
    : on_clicked_(std::move(on_clicked)),
      server_(dbusmenu_server_new(kTrayMenuObjectPath)),
      root_(dbusmenu_menuitem_new()) {
  for (const TrayMenuItem& item : items) {
    GObjectPtr<DbusmenuMenuitem> entry(dbusmenu_menuitem_new());
    // A separator gets no label and no click handler, but it still takes an entry and an id, so
    // indices keep matching the item list.
    if (item.separator) {
      dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      show_entry(entry.get(), item);
      g_signal_connect(entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&TrayDbusMenu::on_item_activated), this);
    }
    dbusmenu_menuitem_child_append(root_.get(), entry.get());
    // entries_ and ids_ must grow together: show_item and on_item_activated both rely on position
    // i being item i.
    entries_.push_back(std::move(entry));
    ids_.push_back(item.id);
  }
  // The root is handed to the server only once every child is attached.
  dbusmenu_server_set_root(server_.get(), root_.get());
}

TrayDbusMenu::~TrayDbusMenu() {
  // Every handler was connected with `this` as its data, so this removes all of them and no click
  // can reach a destroyed menu.
  for (const auto& entry : entries_)
    g_signal_handlers_disconnect_by_data(entry.get(), this);
}

// `index` counts items as passed to the constructor, separators included, and must be below their
// number; it is not checked.
void TrayDbusMenu::show_item(std::size_t index, const TrayMenuItem& item) {
  show_entry(entries_[index].get(), item);
}

void TrayDbusMenu::on_item_activated(DbusmenuMenuitem* entry, unsigned, void* self) {
  auto* menu = static_cast<TrayDbusMenu*>(self);
  // A linear search by pointer; the position found is also the index into ids_.
  const auto found = std::find_if(menu->entries_.begin(), menu->entries_.end(),
                                  [entry](const auto& held) { return held.get() == entry; });
  // An entry this menu does not hold is ignored.
  if (found == menu->entries_.end()) return;
  // A copy: the handler may change the menu.
  const std::string id = menu->ids_[static_cast<std::size_t>(found - menu->entries_.begin())];
  menu->on_clicked_(id);
}

}  // namespace vantu::shell
