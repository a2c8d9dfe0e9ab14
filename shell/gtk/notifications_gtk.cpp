#include <gio/gio.h>
#include <libnotify/notify.h>

#include <fmt/format.h>
#include <string_view>
#include <thread>

#include "shell/gtk/facilities_gtk.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace vantu::shell {
namespace {

constexpr const char* notifications_name = "org.freedesktop.Notifications";
// Only the bus daemon answers these, so a short time-out is plenty.
constexpr int bus_daemon_timeout_ms = 2000;

std::string error_text(const GError* error) {
  return error != nullptr ? error->message : "unknown error";
}

std::expected<bool, std::string> bus_daemon_says(GDBusConnection* bus, const char* method,
                                                 GVariant* parameters, const char* reply_type) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, bus_daemon_timeout_ms,
      nullptr, &error);
  if (reply == nullptr) return std::unexpected(error_text(error));
  bool found = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned;
  } else {
    g_autoptr(GVariantIter) names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name))
      found = g_strcmp0(name, notifications_name) == 0;
  }
  return found;
}

// libnotify waits for the daemon's answer without a limit of its own choosing, so it is asked
// only when a daemon runs or can be started, and never on the caller's thread.
std::expected<void, std::string> notification_service_reachable() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr)
    return std::unexpected(fmt::format("cannot reach the session bus: {}", error_text(error)));
  auto owned =
      bus_daemon_says(bus, "NameHasOwner", g_variant_new("(s)", notifications_name), "(b)");
  auto reachable = owned;
  if (owned && !*owned) reachable = bus_daemon_says(bus, "ListActivatableNames", nullptr, "(as)");
  if (!reachable)
    return std::unexpected(fmt::format(
        "cannot ask the session bus for the notification service: {}", reachable.error()));
  if (!*reachable)
    return std::unexpected(std::string("no notification service on the session bus"));
  return {};
}

struct Notification {
  std::string title;
  std::string body;
};

// Asked at each notification: the daemon may have been replaced since the last one.
bool daemon_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* cap = caps; cap != nullptr && !found; cap = cap->next)
    found = g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return found;
}

// Only the three characters that open markup or an entity: daemons differ in which other
// entities they decode, and text between tags needs no more.
std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return escaped;
}

gboolean show_on_worker(gpointer data) {
  auto* notification = static_cast<Notification*>(data);
  // A page's text must never become links or images in the notification; the summary is plain
  // text by the protocol.
  if (!notification->body.empty() && daemon_reads_body_markup())
    notification->body = escape_markup(notification->body);
  const GObjectPtr<NotifyNotification> shown(notify_notification_new(
      notification->title.c_str(),
      notification->body.empty() ? nullptr : notification->body.c_str(), nullptr));
  g_autoptr(GError) error = nullptr;
  // Once started, the display is the daemon's; a late failure has no one left to tell.
  notify_notification_show(shown.get(), &error);
  return G_SOURCE_REMOVE;
}

void delete_notification(gpointer data) {
  delete static_cast<Notification*>(data);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

class LibnotifySink : public NotificationSink {
 public:
  explicit LibnotifySink(std::string app_name)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
    worker_ = std::thread([this, name = std::move(app_name)] {
      // libnotify's D-Bus proxy delivers its signals to the context it was made in: this one.
      g_main_context_push_thread_default(context_.get());
      notify_init(name.c_str());
      g_main_loop_run(loop_.get());
      notify_uninit();
      g_main_context_pop_thread_default(context_.get());
    });
  }

  ~LibnotifySink() override {
    g_main_context_invoke(context_.get(), quit_loop, loop_.get());
    worker_.join();
  }

  LibnotifySink(const LibnotifySink&) = delete;
  LibnotifySink& operator=(const LibnotifySink&) = delete;

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    if (auto reachable = notification_service_reachable(); !reachable) return reachable;
    g_main_context_invoke_full(context_.get(), G_PRIORITY_DEFAULT, show_on_worker,
                               new Notification{std::string(title), std::string(body)},
                               delete_notification);
    return {};
  }

 private:
  GlibPtr<GMainContext, g_main_context_unref> context_;
  GlibPtr<GMainLoop, g_main_loop_unref> loop_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<NotificationSink> make_libnotify_sink(std::string app_name) {
  return std::make_unique<LibnotifySink>(std::move(app_name));
}

}  // namespace vantu::shell
