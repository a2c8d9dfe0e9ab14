#pragma once

// A tray menu exported as com.canonical.dbusmenu on the session bus, for hosts to show.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/tray.hpp"
#include "shell/gtk/glib_ptr.hpp"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace vantu::shell {

// The object path of the menu, named by the item's Menu property.
inline constexpr const char* kTrayMenuObjectPath = "/MenuBar";

// Text for a D-Bus string: invalid UTF-8 sequences become U+FFFD, which D-Bus would refuse.
std::string tray_dbus_text(std::string_view text);

class TrayDbusMenu {
 public:
  // `on_clicked` gets the id of a clicked item, enabled or not; the caller decides.
  TrayDbusMenu(const std::vector<TrayMenuItem>& items,
               std::function<void(std::string_view item_id)> on_clicked);
  ~TrayDbusMenu();
  TrayDbusMenu(const TrayDbusMenu&) = delete;
  TrayDbusMenu& operator=(const TrayDbusMenu&) = delete;

  // Shows the entry's new text and state; the server sends the change to the hosts.
  void show_item(std::size_t index, const TrayMenuItem& item);

 private:
  static void on_item_activated(DbusmenuMenuitem* entry, unsigned timestamp, void* self);

  std::function<void(std::string_view)> on_clicked_;
  std::vector<std::string> ids_;
  GObjectPtr<DbusmenuServer> server_;
  GObjectPtr<DbusmenuMenuitem> root_;
  std::vector<GObjectPtr<DbusmenuMenuitem>> entries_;
};

}  // namespace vantu::shell
