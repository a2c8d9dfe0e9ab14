#include <gio/gio.h>

#include <fmt/format.h>

#include "shell/gtk/facilities_gtk.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace vantu::shell {
namespace {

class UnityLauncherBadge : public LauncherBadge {
 public:
  explicit UnityLauncherBadge(std::string_view app_id)
      : app_uri_(launcher_app_uri(app_id)), object_path_(launcher_entry_object_path(app_id)) {}

  ~UnityLauncherBadge() override {
    // A signal still queued would be lost with the last reference to the connection.
    if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

  UnityLauncherBadge(const UnityLauncherBadge&) = delete;
  UnityLauncherBadge& operator=(const UnityLauncherBadge&) = delete;

  std::expected<void, std::string> set_count(std::uint32_t count) override {
    g_autoptr(GError) error = nullptr;
    if (!bus_) bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) return failure(error);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    // Broadcast: whichever launcher shows the entry listens for it.
    bool sent = g_dbus_connection_emit_signal(
        bus_.get(), nullptr, object_path_.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), &error);
    if (!sent) return failure(error);
    return {};
  }

 private:
  static std::unexpected<std::string> failure(const GError* error) {
    return std::unexpected(fmt::format("cannot update the launcher badge: {}", error->message));
  }

  const std::string app_uri_;
  const std::string object_path_;
  // Held so that queued signals are sent even when no one else uses the session bus.
  GObjectPtr<GDBusConnection> bus_;
};

}  // namespace

std::unique_ptr<LauncherBadge> make_unity_launcher_badge(std::string app_id) {
  return std::make_unique<UnityLauncherBadge>(app_id);
}

}  // namespace vantu::shell
