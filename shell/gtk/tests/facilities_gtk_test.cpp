/*
 * Tests the GTK-side facilities against a real session bus and real GLib: notifications, the
 * launcher badge, the URL opener, URL-scheme registration and autostart entries.
 * FakeNotificationDaemon runs its own GMainContext on a thread and claims the notification bus
 * name. It records each Notify call under a mutex and wakes wait_for through a condition variable,
 * so a test on the main thread can wait for a given number of calls. The badge test subscribes to
 * the Update signal on a connection of its own and pumps its own context until the signals arrive.
 * DesktopFilesUnderGio writes entries into a temporary home and asks GIO about them through a
 * Python child whose XDG variables all point into that home.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/autostart.hpp"
#include "shell/core/desktop_files.hpp"
#include "shell/core/url_scheme_registration.hpp"
#include "shell/gtk/facilities_gtk.hpp"
#include "shell/gtk/tests/main_loop.hpp"
#include "tests/support/shell_quote.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::step_deadline;

// GDBus timeouts take an int of milliseconds, so step_deadline is converted once and bus calls
// give up at the same deadline as the tests' own waits.
const int call_timeout_ms = static_cast<int>(std::chrono::milliseconds(step_deadline).count());

// Introspection data for the registered object: Notify takes (susssasa{sv}i) and returns a u,
// matching the freedesktop notification interface, and on_call dispatches the three methods by
// name.
constexpr const char* daemon_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// The three strings of a Notify call that the tests check; the replaces id, icon, actions, hints
// and timeout are read past and dropped.
struct Received {
  std::string app_name;
  std::string summary;
  std::string body;
};

// A notification daemon on a bus connection and a thread of its own, announcing `capabilities`.
class FakeNotificationDaemon {
 public:
  // Blocks until the daemon thread has asked for the bus name, so owns_name() is settled before a
  // test sends anything. The thread takes the local promise by reference; that is sound only
  // because run() sets it once and never touches it again, and the constructor returns only after
  // get().
  explicit FakeNotificationDaemon(std::vector<std::string> capabilities = {})
      : capabilities_(std::move(capabilities)) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    owns_name_ = owned.get();
  }
  // The loop runs on the daemon thread, so the quit is queued onto that thread's context rather
  // than called here; joining before the unrefs keeps the thread from using the loop or context
  // after they are released.
  ~FakeNotificationDaemon() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // False when RequestName failed or answered anything but 1, for instance when another service
  // already holds the name.
  bool owns_name() const { return owns_name_; }

  // Waits up to step_deadline until at least count notifications have arrived and returns the
  // count-th, counting from one: wait_for(2) returns received_[1]. It returns nullopt on time-out.
  std::optional<Received> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, step_deadline, [&] { return received_.size() >= count; }))
      return std::nullopt;
    return received_[count - 1];
  }

 private:
  // Pushing context_ as the thread default makes the private connection dispatch its calls,
  // including on_call, on this thread's loop. Creating the connection from the address gives a
  // connection of its own, apart from the shared session connection that the code under test uses.
  void run(std::promise<bool>& ready) {
    g_main_context_push_thread_default(context_);
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(daemon_xml, nullptr);
    // Static because the vtable must outlive the registration; only the method-call slot is set,
    // and there are no properties.
    static const GDBusInterfaceVTable vtable{&FakeNotificationDaemon::on_call, nullptr, nullptr};
    // interfaces[0] is the one interface in daemon_xml, and `this` is handed through as the user
    // data that on_call receives as self.
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    // Flag 4 is the bus's DO_NOT_QUEUE flag, so a name that is already taken fails at once instead
    // of waiting in line; the answer 1 means primary owner.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    // Set only after the object is registered and the name is requested, so no Notify can be sent
    // before it can be answered.
    ready.set_value(answer == 1);
    g_main_loop_run(loop_);
    // Reached once the destructor's quit has run; closing the connection lets go of the bus name,
    // so the next daemon can claim it.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  // Runs on the daemon thread. Notify is recorded and GetCapabilities answers with the configured
  // list; every other call, which here can only be GetServerInformation, gets fixed server
  // information.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* daemon = static_cast<FakeNotificationDaemon*>(self);
    if (g_strcmp0(method, "Notify") == 0) {
      const char *app = nullptr, *summary = nullptr, *body = nullptr;
      // The &s strings are borrowed from parameters and stay valid only during this callback,
      // which is why they are copied into std::string before the method returns; a null target
      // skips that argument.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body,
                    nullptr, nullptr, nullptr);
      {
        // The lock is released before notify_all, so a woken wait_for does not block straight away
        // on the mutex.
        std::lock_guard lock(daemon->mutex_);
        daemon->received_.push_back({app, summary, body});
      }
      daemon->arrived_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      // The sink reads these capabilities to choose between escaped and plain text, as the markup
      // test shows; an empty list announces none.
      for (const auto& cap : daemon->capabilities_)
        g_variant_builder_add(&caps, "s", cap.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    }
  }

  std::vector<std::string> capabilities_;
  // Both are initialised in declaration order before the constructor body starts the thread, and
  // loop_ belongs to context_.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  bool owns_name_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
};

TEST(GtkNotifications, TheDaemonReceivesTitleAndBody) {
  FakeNotificationDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  auto sink = make_libnotify_sink("Vantu Desktop");
  ASSERT_TRUE(sink->show("New mail", "From Ann"));
  // Delivery happens on the daemon's thread, so the test waits for the record instead of reading
  // it directly.
  auto first = daemon.wait_for(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app_name, "Vantu Desktop");
  EXPECT_EQ(first->summary, "New mail");
  EXPECT_EQ(first->body, "From Ann");

  // An empty body still reaches the daemon as an empty string.
  ASSERT_TRUE(sink->show("Title only", ""));
  auto second = daemon.wait_for(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->summary, "Title only");
  EXPECT_EQ(second->body, "");
}

// A daemon that announces body-markup gets the body entity-escaped, so it shows literally: "&amp;"
// arrives as "&amp;amp;" and "<b>" as "&lt;b&gt;". A plain-text daemon gets the body unchanged,
// and the summary is never escaped.
TEST(GtkNotifications, MarkupInTheTextReachesAMarkupReadingDaemonEscaped) {
  const std::string title = "<b>Ann</b> & co";
  const std::string body =
      R"(<b>bold</b> <a href="https://x.test/">link</a> <img src="file:///etc/x.png"/> &amp;)";
  struct Case {
    const char* what;
    std::vector<std::string> capabilities;
    std::string body;
  };
  const Case cases[] = {
      {"a daemon that reads markup",
       {"body", "body-markup", "body-hyperlinks", "body-images"},
       "&lt;b&gt;bold&lt;/b&gt; &lt;a href=\"https://x.test/\"&gt;link&lt;/a&gt; &lt;img "
       "src=\"file:///etc/x.png\"/&gt; &amp;amp;"},
      {"a daemon that shows plain text", {"body"}, body},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    // Each case's daemon is destroyed at the end of its iteration and lets go of the name, so the
    // next case's daemon can claim it.
    FakeNotificationDaemon daemon(one.capabilities);
    ASSERT_TRUE(daemon.owns_name());
    auto sink = make_libnotify_sink("Vantu Desktop");
    ASSERT_TRUE(sink->show(title, body));
    auto received = daemon.wait_for(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->summary, title);
    EXPECT_EQ(received->body, one.body);
  }
}

// Depends on nothing owning the notification name on the test's session bus; show then reports an
// error string rather than failing silently.
TEST(GtkNotifications, WithoutADaemonShowIsAnErrorText) {
  auto sink = make_libnotify_sink("Vantu Desktop");
  auto shown = sink->show("Nobody", "listens");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "no notification service on the session bus");
}

TEST(GtkLauncherBadge, TheUpdateSignalCarriesCountAndVisibility) {
  // With its own context pushed as the thread default, the signal callback runs only when the test
  // iterates this context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(listener, nullptr);
  struct Seen {
    std::string path;
    std::string app_uri;
    gint64 count = -1;
    bool visible = true;
    int signals = 0;
  } seen;
  // Null sender, path and arg0 match Update signals from any sender on any object path.
  guint subscription = g_dbus_connection_signal_subscribe(
      listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char* path, const char*, const char*,
          GVariant* parameters, gpointer data) {
        auto* record = static_cast<Seen*>(data);
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        // The URI is borrowed and the property dictionary is referenced, which is why it is
        // unreferenced below. If a key is missing, count stays at -1 and visible stays TRUE.
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        record->path = path;
        record->app_uri = uri;
        gboolean visible = TRUE;
        g_variant_lookup(properties, "count", "x", &record->count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        record->visible = visible;
        g_variant_unref(properties);
        ++record->signals;
      },
      &seen, nullptr);
  // The match rule is in place once the bus daemon has answered a later call.
  g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                              G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);

  auto badge = make_unity_launcher_badge("com.example.app");
  // Polls without blocking until count signals are seen or step_deadline passes. The || sleeps 1
  // ms only when an iteration dispatched nothing, so a busy context is drained at full speed.
  auto wait_for_signal = [&](int count) {
    auto deadline = std::chrono::steady_clock::now() + step_deadline;
    while (seen.signals < count && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(context, FALSE) || (std::this_thread::sleep_for(1ms), true);
    return seen.signals >= count;
  };
  ASSERT_TRUE(badge->set_count(12));
  ASSERT_TRUE(wait_for_signal(1));
  EXPECT_EQ(seen.path, "/com/canonical/unity/launcherentry/com_example_app");
  EXPECT_EQ(seen.app_uri, "application://com.example.app.desktop");
  EXPECT_EQ(seen.count, 12);
  EXPECT_TRUE(seen.visible);

  // A count of zero hides the badge: count-visible arrives false.
  ASSERT_TRUE(badge->set_count(0));
  ASSERT_TRUE(wait_for_signal(2));
  EXPECT_EQ(seen.count, 0);
  EXPECT_FALSE(seen.visible);

  g_dbus_connection_signal_unsubscribe(listener, subscription);
  g_dbus_connection_close_sync(listener, nullptr, nullptr);
  g_object_unref(listener);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(GtkOpener, AUrlWithoutAHandlerIsAnErrorText) {
  auto opener = make_gio_opener();
  auto opened = opener->open_url("no-such-scheme-here:x");
  ASSERT_FALSE(opened);
  // The error text is "cannot open <url>: " followed by GIO's reason, which is printed if the
  // check fails.
  EXPECT_TRUE(opened.error().starts_with("cannot open no-such-scheme-here:x: ")) << opened.error();
}

class DesktopFilesUnderGio : public ::testing::Test {
 protected:
  // "system" serves as both XDG_DATA_DIRS and XDG_CONFIG_DIRS, so GIO sees no applications or
  // defaults from outside the temporary home.
  void SetUp() override { fs::create_directories(home_ / "system"); }

  // GLib reads the XDG folders once per process, so GIO is asked in a fresh process.
  std::string ask_gio(const std::string& script) {
    const auto in_home = [&](std::string_view below) {
      return vantu::testing::shell_quote(home_.string() + std::string(below));
    };
    // Unsetting XDG_CURRENT_DESKTOP keeps desktop-specific defaults of the machine running the
    // tests out of the lookup; every path is shell-quoted, because the command is run by popen's
    // shell.
    std::string command = fmt::format(
        "env -u XDG_CURRENT_DESKTOP HOME={} XDG_DATA_HOME={} XDG_CONFIG_HOME={} XDG_DATA_DIRS={} "
        "XDG_CONFIG_DIRS={} /usr/bin/python3 -c {}",
        in_home(""), in_home("/data"), in_home("/config"), in_home("/system"), in_home("/system"),
        vantu::testing::shell_quote("import gi; gi.require_version('Gio', '2.0'); "
                                    "from gi.repository import Gio, GLib; " +
                                    script));
    std::string output;
    // Only standard output is collected; a failing child gives empty or partial text, which then
    // fails the comparison.
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    ::pclose(pipe);
    return output;
  }

  // temp_ is declared before home_ so that it exists when home_ is initialised from it.
  const vantu::testing::TempFolder temp_{"facilities-gtk-test"};
  const fs::path home_ = temp_.path();
};

TEST_F(DesktopFilesUnderGio, GioFindsTheRegisteredSchemeHandler) {
  auto executable = running_executable();
  ASSERT_TRUE(executable);
  XdgUrlSchemeRegistrar registrar(home_ / "data", home_ / "config", "com.example.app",
                                  "Vantu Desktop", *executable);
  ASSERT_TRUE(registrar.register_url_scheme("vantu"));
  auto answer = ask_gio(
      "info = Gio.AppInfo.get_default_for_uri_scheme('vantu'); "
      "print(info.get_id()); print(GLib.shell_parse_argv(info.get_commandline())[1])");
  // The second line is Python's printing of a list, so it matches only while the executable path
  // contains no quote or backslash; %u is the file-list field code that GIO keeps in the command
  // line.
  EXPECT_EQ(answer, fmt::format("com.example.app-vantu-handler.desktop\n['{}', '%u']\n",
                                executable->string()));
}

TEST_F(DesktopFilesUnderGio, GlibReadsTheAutostartCommandLineBackExactly) {
  // The directory name holds a quote, $, %, a backslash and a backtick, so each escaping rule of
  // the Exec key is exercised.
  const fs::path program = home_ / "odd \"dir\" $HOME 100% \\ `x`" / "app";
  XdgAutostart autostart(autostart_entry_path(home_ / "config", "com.example.app"), "Vantu Desktop",
                         program);
  std::vector<std::string> arguments{"--minimized"};
  ASSERT_TRUE(autostart.enable(arguments));

  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(
      g_key_file_load_from_file(file, autostart.entry_file().c_str(), G_KEY_FILE_NONE, nullptr));
  char* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  EXPECT_STREQ(name, "Vantu Desktop");
  // GLib turns "%%" into "%" when it launches; the rest is shell-like quoting.
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  // Two words are expected, the program and --minimized, which shows the odd directory name stayed
  // one argument.
  ASSERT_EQ(argc, 2);
  std::string first = argv[0];
  // The program's single "%" is stored doubled; removing one character turns ".../100%% ..." back
  // into ".../100% ...".
  size_t percent = first.find("%%");
  ASSERT_NE(percent, std::string::npos);
  first.erase(percent, 1);
  EXPECT_EQ(first, program.string());
  EXPECT_STREQ(argv[1], "--minimized");
  g_strfreev(argv);
  g_free(exec);
  g_free(name);
  g_key_file_free(file);
}

}  // namespace
}  // namespace vantu::shell
