/*
 * Puts a TrayIcon on the session bus as a StatusNotifierItem. start() connects to the bus,
 * registers the item object described by kItemXml, builds the dbusmenu, claims a unique bus name
 * and watches for the watcher; it stops at the first step that fails. Registration with the
 * watcher happens only while both the name is held and a watcher is present, and again each time
 * both become true. Property reads are answered from current state on each Get, so the show_*
 * overrides only update that state and emit the New* signals that make hosts read again. Host
 * method calls become click events.
 */
#include "shell/gtk/tray_sni.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/tray_dbusmenu.hpp"
#include "shell/gtk/tray_pixmap.hpp"

namespace vantu::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The watcher's bus name doubles as its interface name in the registration call.
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A call the watcher does not answer must not stay pending for the life of the process.
constexpr int kCallTimeoutMs = 5000;

// Only interfaces[0] of this description is registered, so the item interface must stay the first
// one here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
  </interface>
</node>)xml";

// Combined with the pid, this gives each icon in the process its own bus name, such as
// "org.kde.StatusNotifierItem-4242-1" for the first icon of process 4242.
std::atomic<unsigned> next_item_number{1};

class SniTrayIcon final : public TrayIcon {
 public:
  // argb_ is computed from pixels_ in the initializer list, which works only because pixels_ is
  // declared before argb_.
  SniTrayIcon(TrayIconOptions options, RgbaPixels pixels)
      : TrayIcon(std::move(options)),
        pixels_(std::move(pixels)),
        argb_(argb32_network_order(pixels_)),
        bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), next_item_number++)),
        cancellable_(g_cancellable_new()) {}

  // The menu, the interface description and the bus go after this, in that order.
  ~SniTrayIcon() override {
    // Cancelling first ends any pending registration call; unwatching and unowning then stop the
    // name callbacks that carry `this`, and unregistering stops property and method calls. Ids
    // left at 0 by a failed start() are skipped.
    g_cancellable_cancel(cancellable_.get());
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    if (registration_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
  }

  std::expected<void, std::string> start() {
    g_autoptr(GError) error = nullptr;
    // A blocking connect: start() returns only once the session bus is reached or has failed.
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) return std::unexpected(fmt::format("tray icon: no session bus: {}", error->message));
    node_.reset(g_dbus_node_info_new_for_xml(kItemXml, &error));
    if (!node_) return std::unexpected(fmt::format("tray icon: {}", error->message));
    // Static so the table outlives the registration; with no set_property handler the item has no
    // writable properties.
    static const GDBusInterfaceVTable vtable{
        &SniTrayIcon::on_method_call, &SniTrayIcon::on_get_property, nullptr, {}};
    // `this` is passed with no free function, so the object must outlive the registration; the
    // destructor unregisters it.
    registration_id_ = g_dbus_connection_register_object(
        bus_.get(), kItemPath, node_->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_id_ == 0) return std::unexpected(fmt::format("tray icon: {}", error->message));
    // The menu is built before the name is claimed, so it already exists by the time a host can
    // follow the Menu property.
    menu_ = std::make_unique<TrayDbusMenu>(
        menu_items(), [this](std::string_view item_id) { deliver_menu_choice(item_id); });
    // DO_NOT_QUEUE: if another connection holds the name, on_name_lost runs instead of waiting in
    // line for it.
    owner_id_ = g_bus_own_name_on_connection(
        bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &SniTrayIcon::on_name_acquired, &SniTrayIcon::on_name_lost, this, nullptr);
    // The two name callbacks can run in either order; register_with_watcher only goes ahead once
    // both flags are set.
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTrayIcon::on_watcher_appeared,
        &SniTrayIcon::on_watcher_vanished, this, nullptr);
    return {};
  }

 private:
  // A picture that fails to decode leaves the current icon in place. Hosts read IconPixmap only
  // after this returns, so the signal can go out before argb_ and pixels_ are replaced; if the
  // signal fails, the old picture stays.
  std::expected<void, std::string> show_icon(const TrayImage& image) override {
    auto pixels = tray_image_pixels(image);
    if (!pixels) return std::unexpected(pixels.error());
    if (auto sent = emit("NewIcon"); !sent) return sent;
    argb_ = argb32_network_order(*pixels);
    pixels_ = std::move(*pixels);
    return {};
  }

  // The title follows the tooltip: hosts that show no tooltip name the item by its title.
  std::expected<void, std::string> show_tooltip(const std::string&) override {
    if (auto sent = emit("NewToolTip"); !sent) return sent;
    return emit("NewTitle");
  }

  std::expected<void, std::string> show_item(std::size_t index, const TrayMenuItem& item) override {
    // Always reports success; `index` is passed on unchecked.
    menu_->show_item(index, item);
    return {};
  }

  std::expected<void, std::string> emit(const char* signal) {
    g_autoptr(GError) error = nullptr;
    // A null destination broadcasts the signal, and it carries no arguments.
    if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal,
                                       nullptr, &error)) {
      return std::unexpected(fmt::format("tray icon: cannot send {}: {}", signal, error->message));
    }
    return {};
  }

  // Always one pixmap, sized from pixels_ and filled from argb_, which show_icon keeps in step.
  GVariant* icon_pixmaps() const {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(
        &pixmaps, "(ii@ay)", static_cast<gint32>(pixels_.width),
        static_cast<gint32>(pixels_.height),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1));
    return g_variant_builder_end(&pixmaps);
  }

  // Returns a new variant for each known name and nullptr for any other name, which
  // on_get_property turns into a D-Bus error.
  GVariant* property(const gchar* name) const {
    const std::string_view property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(tray_dbus_text(id()).c_str());
    if (property == "Title") return g_variant_new_string(tray_dbus_text(tooltip()).c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    // An empty icon name leaves hosts with IconPixmap as the only picture.
    if (property == "IconName") return g_variant_new_string("");
    if (property == "IconPixmap") return icon_pixmaps();
    if (property == "ToolTip") {
      // Fields are icon name, icon pixmaps, title and description; only the title is filled, with
      // the tooltip text.
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tray_dbus_text(tooltip()).c_str(), "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kTrayMenuObjectPath);
    return nullptr;
  }

  void register_with_watcher() {
    if (!name_acquired_ || !watcher_present_) return;
    // No user data is passed, so the reply callback never touches this object and cannot outlive
    // it.
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                           &SniTrayIcon::on_registered, nullptr);
  }

  // The reply is only collected and freed; whether it succeeded changes nothing.
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    // A refused or unanswered registration leaves the icon unshown until the next watcher
    // appears; there is nobody to tell.
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTrayIcon*>(self);
    const std::string_view name = method;
    // Answered first: the host does not wait for what the program does with the click.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Scroll carries "(is)" parameters, which the "(ii)" read below would not fit, so it returns
    // before that read.
    if (name == "Scroll") return;
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Activate is a left click and SecondaryActivate a middle click; ContextMenu, and any other
    // method name, falls to right.
    const MouseButton button = name == "Activate"            ? MouseButton::left
                               : name == "SecondaryActivate" ? MouseButton::middle
                                                             : MouseButton::right;
    tray->deliver_icon_event(TrayIconEvent{.kind = TrayIconEventKind::click,
                                           .position = {.x = x, .y = y},
                                           .button = button,
                                           .state = MouseButtonState::up});
  }

  // A nullptr from property() becomes an UnknownProperty error for the caller.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer self) {
    GVariant* value = static_cast<SniTrayIcon*>(self)->property(name);
    if (value == nullptr) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTrayIcon*>(self);
    tray->name_acquired_ = true;
    tray->register_with_watcher();
  }

  // After losing the name, registration waits until on_name_acquired runs again.
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTrayIcon*>(self)->name_acquired_ = false;
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTrayIcon*>(self);
    tray->watcher_present_ = true;
    tray->register_with_watcher();
  }

  // Clearing the flag makes the watcher's next appearance register the item again.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTrayIcon*>(self)->watcher_present_ = false;
  }

  RgbaPixels pixels_;
  std::vector<std::uint8_t> argb_;
  const std::string bus_name_;
  const GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  GlibPtr<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint registration_id_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  std::unique_ptr<TrayDbusMenu> menu_;
};

}  // namespace

std::expected<std::shared_ptr<TrayIcon>, std::string> create_sni_tray_icon(
    TrayIconOptions options) {
  // Options are checked first and the icon decoded second, so no bus traffic happens for input
  // that would be refused.
  if (auto checked = check_tray_icon_options(options); !checked) {
    return std::unexpected(checked.error());
  }
  auto pixels = tray_image_pixels(options.icon);
  if (!pixels) return std::unexpected(pixels.error());
  auto tray = std::make_shared<SniTrayIcon>(std::move(options), std::move(*pixels));
  // On failure, the shared_ptr drops the icon here and its destructor releases whatever start()
  // had already set up.
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return tray;
}

}  // namespace vantu::shell
