#include "shell/gtk/tray_sni.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/tests/main_loop.hpp"
#include "shell/gtk/tray_pixmap.hpp"

namespace vantu::shell {
namespace {

using testing::spin_until;

// Only a bound for a broken item: every call ends as soon as its answer is there.
const int call_timeout_ms =
    static_cast<int>(std::chrono::milliseconds(testing::step_deadline).count());

// A connection of its own, so that the host's calls go through the bus like a desktop's.
GDBusConnection* host_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr) << (error ? error->message : "");
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(connection, nullptr) << (error ? error->message : "");
  g_free(address);
  return connection;
}

// A StatusNotifierWatcher that records the services registered with it.
class Watcher {
 public:
  Watcher() : connection_(host_connection()) {
    node_ = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.kde.StatusNotifierWatcher">
             <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
           </interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable vtable{&Watcher::on_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, &Watcher::on_acquired,
                                          nullptr, this, nullptr);
    EXPECT_TRUE(spin_until([this] { return acquired_; }));
  }
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
  }

  std::vector<std::string> services;

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<Watcher*>(self)->acquired_ = true;
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<Watcher*>(self)->services.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool acquired_ = false;
};

struct MenuEntry {
  gint32 dbusmenu_id = 0;
  std::string type;
  std::string label;
  bool enabled = true;
};

// The tray host's side: calls into the item and its menu, counts their signals.
class Host {
 public:
  Host() : connection_(host_connection()) {
    subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &Host::on_signal, this, nullptr);
  }
  ~Host() {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  GVariant* call(const std::string& service, const char* path, const char* interface,
                 const char* method, GVariant* parameters) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        connection_, service.c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(spin_until([&] { return pending.done; }));
    return pending.reply;
  }

  GVariant* property(const std::string& service, const char* name) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string string_property(const std::string& service, const char* name) {
    GVariant* value = property(service, name);
    std::string text = value ? g_variant_get_string(value, nullptr) : "";
    if (value) g_variant_unref(value);
    return text;
  }

  std::vector<MenuEntry> layout(const std::string& service) {
    GVariant* reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuEntry> entries;
    if (reply == nullptr) return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &entry.dbusmenu_id, &properties, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
      if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
      gboolean enabled = TRUE;
      g_variant_lookup(properties, "enabled", "b", &enabled);
      entry.enabled = enabled;
      entries.push_back(entry);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  void click_menu(const std::string& service, gint32 dbusmenu_id) {
    GVariant* reply =
        call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", dbusmenu_id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }

  void call_item(const std::string& service, const char* method, gint32 x, gint32 y) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                           g_variant_new("(ii)", x, y));
    if (reply) g_variant_unref(reply);
  }

  std::map<std::string, int> signals;

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant*, gpointer self) {
    ++static_cast<Host*>(self)->signals[name];
  }

  GDBusConnection* connection_;
  guint subscription_ = 0;
};

// A 3 × 2 PNG with opaque, half-transparent and clear pixels.
const std::vector<std::uint8_t> kPixels = {
    255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,  //
    10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 255,
};

std::vector<std::uint8_t> encode_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* rows = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 2; ++y)
    std::copy_n(&kPixels[y * 12], 12, rows + y * stride);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

std::vector<std::uint8_t> argb_of(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    argb.insert(argb.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
  }
  return argb;
}

struct Pixmap {
  gint32 width = 0;
  gint32 height = 0;
  std::vector<std::uint8_t> bytes;
};

std::vector<Pixmap> pixmaps(GVariant* value) {
  std::vector<Pixmap> result;
  for (gsize i = 0; value && i < g_variant_n_children(value); ++i) {
    GVariant* entry = g_variant_get_child_value(value, i);
    Pixmap pixmap;
    GVariant* bytes = nullptr;
    g_variant_get(entry, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmap.bytes.assign(data, data + size);
    result.push_back(pixmap);
    g_variant_unref(bytes);
    g_variant_unref(entry);
  }
  if (value) g_variant_unref(value);
  return result;
}

class SniTrayTest : public ::testing::Test {
 protected:
  std::shared_ptr<TrayIcon> make_tray() {
    auto created = create_sni_tray_icon(TrayIconOptions{
        .id = "main",
        .icon = PngImage{.bytes = encode_png()},
        .tooltip = "Vantu",
        .menu = {.items = {{.id = "open", .text = "Open Vantu"},
                           tray_menu_separator(),
                           {.id = "sync-status", .text = "Drive sync: idle", .enabled = false},
                           {.id = "sync-folder", .text = "Open sync_folder"},
                           {.id = "quit", .text = "Quit"}}},
        .on_icon_event = [this](const TrayIconEvent& e) { icon_events.push_back(e); },
        .on_menu_event = [this](const TrayMenuEvent& e) { menu_events.push_back(e.id); },
    });
    EXPECT_TRUE(created) << created.error();
    return created ? *created : nullptr;
  }

  // The item registers once its name is its own; the registered service is the item's name.
  std::string registered(Watcher& watcher, std::size_t count = 1) {
    EXPECT_TRUE(spin_until([&] { return watcher.services.size() >= count; }));
    return watcher.services.empty() ? std::string() : watcher.services.back();
  }

  // The menu server publishes its layout from the main loop: waits for all five entries rather
  // than racing it.
  std::vector<MenuEntry> first_layout(const std::string& service) {
    std::vector<MenuEntry> entries;
    EXPECT_TRUE(spin_until([&] {
      entries = host.layout(service);
      return entries.size() == 5u;
    }));
    return entries;
  }

  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> menu_events;
  Host host;
};

TEST_F(SniTrayTest, RegistersWithTheWatcherAndShowsItsProperties) {
  Watcher watcher;
  const auto tray = make_tray();
  ASSERT_TRUE(tray);
  const std::string service = registered(watcher);
  EXPECT_EQ(service.rfind(fmt::format("org.kde.StatusNotifierItem-{}-", getpid()), 0), 0u)
      << service;

  EXPECT_EQ(host.string_property(service, "Id"), "main");
  EXPECT_EQ(host.string_property(service, "Status"), "Active");
  EXPECT_EQ(host.string_property(service, "Title"), "Vantu");
  GVariant* is_menu = host.property(service, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* menu = host.property(service, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);

  GVariant* tooltip = host.property(service, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Vantu");
  g_variant_unref(tooltip);

  const auto icon = pixmaps(host.property(service, "IconPixmap"));
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].width, 3);
  EXPECT_EQ(icon[0].height, 2);
  EXPECT_EQ(icon[0].bytes, argb_of(kPixels));
}

TEST_F(SniTrayTest, AWatcherThatAppearsLaterGetsARegistration) {
  const auto tray = make_tray();
  ASSERT_TRUE(tray);
  std::string first;
  {
    Watcher watcher;
    first = registered(watcher);
  }
  Watcher restarted;
  EXPECT_EQ(registered(restarted), first);
  EXPECT_EQ(host.string_property(first, "Id"), "main");
}

TEST_F(SniTrayTest, TheMenuShowsItemsAndTheirChanges) {
  Watcher watcher;
  const auto tray = make_tray();
  ASSERT_TRUE(tray);
  const std::string service = registered(watcher);

  std::vector<MenuEntry> entries = first_layout(service);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].label, "Open Vantu");
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(entries[1].type, "separator");
  EXPECT_EQ(entries[2].label, "Drive sync: idle");
  EXPECT_FALSE(entries[2].enabled);
  EXPECT_EQ(entries[3].label, "Open sync__folder") << "an underscore shows, it is no mnemonic";
  EXPECT_EQ(entries[4].label, "Quit");

  auto status = TrayMenuItemHandle::of(tray, "sync-status");
  auto quit = TrayMenuItemHandle::of(tray, "quit");
  ASSERT_TRUE(status && quit);
  ASSERT_TRUE(status->set_text("Drive sync: Syncing…"));
  ASSERT_TRUE(quit->set_enabled(false));
  ASSERT_TRUE(tray->set_item_text("open", "Open \xff Vantu"));
  EXPECT_TRUE(spin_until([&] { return host.signals["ItemsPropertiesUpdated"] > 0; }));

  EXPECT_TRUE(spin_until([&] {
    entries = host.layout(service);
    return entries.size() == 5u && entries[0].label == "Open \uFFFD Vantu" && !entries[4].enabled;
  }));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].label, "Drive sync: Syncing…");
  EXPECT_FALSE(entries[2].enabled);
  EXPECT_FALSE(entries[4].enabled);
  EXPECT_EQ(entries[0].label, "Open \uFFFD Vantu");
  EXPECT_EQ(tray->find_item("open")->text, "Open \xff Vantu");
}

TEST_F(SniTrayTest, MenuClicksReachTheProgramOnlyForEnabledItems) {
  Watcher watcher;
  const auto tray = make_tray();
  ASSERT_TRUE(tray);
  const std::string service = registered(watcher);
  const auto entries = first_layout(service);
  ASSERT_EQ(entries.size(), 5u);

  host.click_menu(service, entries[2].dbusmenu_id);
  host.click_menu(service, entries[1].dbusmenu_id);
  host.click_menu(service, entries[0].dbusmenu_id);
  ASSERT_TRUE(spin_until([&] { return !menu_events.empty(); }));
  ASSERT_TRUE(tray->set_item_enabled("sync-status", true));
  ASSERT_TRUE(tray->set_item_enabled("open", false));
  host.click_menu(service, entries[0].dbusmenu_id);
  host.click_menu(service, entries[2].dbusmenu_id);
  ASSERT_TRUE(spin_until([&] { return menu_events.size() >= 2; }));
  EXPECT_EQ(menu_events, (std::vector<std::string>{"open", "sync-status"}));
}

TEST_F(SniTrayTest, HostActivationsArriveAsButtonReleases) {
  Watcher watcher;
  const auto tray = make_tray();
  ASSERT_TRUE(tray);
  const std::string service = registered(watcher);

  host.call_item(service, "Activate", 120, 7);
  host.call_item(service, "SecondaryActivate", 1, 2);
  host.call_item(service, "ContextMenu", -5, 900);
  ASSERT_TRUE(spin_until([&] { return icon_events.size() >= 3; }));
  const std::vector<MouseButton> buttons = {MouseButton::left, MouseButton::middle,
                                            MouseButton::right};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(icon_events[i].kind, TrayIconEventKind::click);
    EXPECT_EQ(icon_events[i].id, "main");
    EXPECT_EQ(icon_events[i].button, buttons[i]);
    EXPECT_EQ(icon_events[i].state, MouseButtonState::up);
  }
  EXPECT_EQ(icon_events[0].position.x, 120);
  EXPECT_EQ(icon_events[0].position.y, 7);
  EXPECT_EQ(icon_events[2].position.x, -5);
}

TEST_F(SniTrayTest, NewIconAndToolTipAreSignalledAndShown) {
  Watcher watcher;
  const auto tray = make_tray();
  ASSERT_TRUE(tray);
  const std::string service = registered(watcher);

  const RgbaPixels dot{.width = 1, .height = 1, .pixels = {200, 10, 20, 255}};
  ASSERT_TRUE(tray->set_icon(dot));
  ASSERT_TRUE(tray->set_tooltip("Vantu — 12 unread"));
  EXPECT_TRUE(
      spin_until([&] { return host.signals["NewIcon"] > 0 && host.signals["NewToolTip"] > 0; }));
  auto icon = pixmaps(host.property(service, "IconPixmap"));
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].width, 1);
  EXPECT_EQ(icon[0].bytes, (std::vector<std::uint8_t>{255, 200, 10, 20}));
  GVariant* tooltip = host.property(service, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Vantu — 12 unread");
  g_variant_unref(tooltip);

  // A file that only starts like a PNG: refused, the shown icon stays.
  std::vector<std::uint8_t> broken = encode_png();
  broken.resize(30);
  const auto refused = tray->set_icon(PngImage{.bytes = broken});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot decode the tray image"), std::string::npos)
      << refused.error();
  icon = pixmaps(host.property(service, "IconPixmap"));
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].bytes, (std::vector<std::uint8_t>{255, 200, 10, 20}));
  EXPECT_TRUE(std::holds_alternative<RgbaPixels>(tray->icon()));
}

TEST(TrayPixmap, DecodesPngToStraightRgbaAndOrdersArgbForTheBus) {
  const auto decoded = tray_image_pixels(PngImage{.bytes = encode_png()});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, kPixels);
  EXPECT_EQ(argb32_network_order(*decoded), argb_of(kPixels));
}

TEST(SniTrayCreate, RefusesAnIconThatDoesNotDecode) {
  std::vector<std::uint8_t> truncated = encode_png();
  truncated.resize(truncated.size() / 2);
  const auto created = create_sni_tray_icon(
      TrayIconOptions{.id = "main", .icon = PngImage{.bytes = truncated}, .tooltip = "Vantu"});
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("cannot decode the tray image"), std::string::npos)
      << created.error();
}

}  // namespace
}  // namespace vantu::shell
