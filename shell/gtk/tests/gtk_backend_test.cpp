// The GTK backend in a real session: windows, the local origin, the command bridge and its
// attribution of calls to windows and frames, and events delivered into pages.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/core/app.hpp"
#include "shell/core/page_scripts.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/tests/main_loop.hpp"
#include "shell/gtk/tests/test_http_server.hpp"

namespace vantu::shell {
EmbeddedAssetTable test_pages();
}

namespace vantu::shell {
namespace {

using namespace std::chrono_literals;

// Files that the local HTTP server serves for the remote-page tests; VANTU_SOURCE_DIR comes from
// the build.
const std::filesystem::path pages_dir =
    std::filesystem::path(VANTU_SOURCE_DIR) / "shell/gtk/tests/fixtures/pages";

using testing::spin_until;

// Runs an async function body in the view's main frame and gives its result as JSON, or the
// exception's text prefixed with "error: ".
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  // The four nulls are the arguments, world name, source URI and cancellable, so the body runs as
  // a function with no parameters in the page's default world; -1 means the body is
  // null-terminated.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A null value means the function threw or the call failed, and the error's message
        // becomes the result.
        if (value == nullptr) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // jsc_value_to_json gives null for undefined, which is reported as "undefined"; `return
          // null` gives "null".
          out->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!spin_until([&] { return outcome.done; })) return "error: time-out";
  return outcome.text;
}

// Polls the expression until it gives `expected` (JSON text).
bool wait_for_js(WebKitWebView* view, const std::string& expression, const std::string& expected) {
  const auto end = std::chrono::steady_clock::now() + testing::step_deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (run_js(view, "return " + expression + ";") == expected) return true;
    // A condition that is never true turns spin_until into a 50 ms pump of the main loop, so the
    // page keeps loading between polls.
    spin_until([] { return false; }, 50ms);
  }
  return false;
}

// Grants the three test commands in the app manifest and makes one permission set, "local", for
// the windows "main" and "other". A window with another label, such as a popup, falls under no
// set, which the popup test relies on.
AppContext test_context() {
  AppContext context;
  context.info = {"Test", "0.1.0", "org.example.test"};
  context.assets = test_pages();
  context.manifests = shell_module_manifests();
  constexpr std::array<std::string_view, 3> commands{"test_echo", "test_other", "test_wait"};
  context.manifests[std::string(app_manifest_name)].permissions = command_permissions(commands);
  PermissionSet local{.identifier = "local",
                      .windows = {"main", "other"},
                      .permissions = {"allow-test-echo", "allow-test-other", "allow-test-wait",
                                      "core:event:allow-listen", "core:event:allow-unlisten"}};
  context.acl = *resolve_permission_set(local, context.manifests);
  return context;
}

class GtkBackendTest : public ::testing::Test {
 protected:
  // Each test gets a fresh backend and app; the backend serves the same page table as the context.
  void SetUp() override {
    auto backend = std::make_shared<GtkBackend>(
        GtkBackendSettings{.assets = test_pages(),
                           .global_scripts = global_scripts(),
                           .web_extension_dir = VANTU_WEB_EXTENSION_DIR});
    auto built =
        AppBuilder()
            .invoke_handler([this](const AppHandle&, const InvokeRequest& request, Responder r) {
              // The test_wait responder is kept unanswered, so a call can stay pending while its
              // window closes.
              if (request.command == "test_wait") {
                waiting.emplace_back(std::move(r));
                return true;
              }
              // Returning false marks every other command as unhandled here; echo and other record
              // the request and answer with its args and the window label.
              if (request.command != "test_echo" && request.command != "test_other") return false;
              last_request = request;
              r.resolve(Json{{"args", request.args}, {"window", request.window}});
              return true;
            })
            .on_window_event([this](const AppHandle&, const Window& window, WindowEvent& event) {
              // Destruction is recorded before the CloseRequested filter, and prevent_close is
              // read at the moment each request arrives.
              if (std::holds_alternative<Destroyed>(event)) destroyed.push_back(window.label());
              if (!std::holds_alternative<CloseRequested>(event)) return;
              close_requests.push_back(window.label());
              if (prevent_close) std::get<CloseRequested>(event).prevent_close();
            })
            .build(test_context(), backend);
    ASSERT_TRUE(built) << built.error();
    app = std::make_unique<App>(std::move(*built));
  }

  void TearDown() override {
    // Held responders are dropped before the app is destroyed.
    waiting.clear();
    app.reset();
  }

  Window open(WindowOptions options) {
    // Every window routes window.open through the fixture, so popups become windows the tests can
    // look up.
    options.on_new_window = [this](const std::string& url, const NewWindowFeatures&) {
      return on_new_window(url);
    };
    auto window = app->handle().create_window(std::move(options));
    EXPECT_TRUE(window) << window.error();
    return *window;
  }

  NewWindowResponse on_new_window(const std::string& url) {
    // Labels count from zero per test, so the first popup is "popup-0"; if creation fails, the
    // backend is told to allow its own new view.
    WindowOptions popup{.label = "popup-" + std::to_string(popups++),
                        .page = ExternalPage{url},
                        .title = "popup",
                        .related_to = std::string("main")};
    auto window = app->handle().create_window(std::move(popup));
    if (!window) return NewWindowAllow{};
    return NewWindowCreate{*window};
  }

  static WebKitWebView* view_of(const Window& window) {
    // Only valid for windows of the GTK backend, which SetUp always uses.
    return static_cast<GtkWindowBackend*>(window.backend_window())->web_view();
  }

  std::unique_ptr<App> app;
  std::optional<InvokeRequest> last_request;
  // Responders held by test_wait, answered or dropped by the test.
  std::vector<Responder> waiting;
  std::vector<std::string> destroyed;
  std::vector<std::string> close_requests;
  bool prevent_close = false;
  int popups = 0;
};

TEST_F(GtkBackendTest, LocalPageInvokesACommandAndGetsTheAnswer) {
  Window main = open({.label = "main", .page = LocalPage{"index.html"}, .title = "t"});
  WebKitWebView* view = view_of(main);
  // Waits until the bridge script has installed invoke, since scripts run while the page loads.
  ASSERT_TRUE(wait_for_js(view, "typeof window.__SHELL__?.core?.invoke", "\"function\""));
  EXPECT_EQ(run_js(view,
                   "const r = await __SHELL__.core.invoke('test_echo', {a: [1, 'x']});"
                   "return [r.window, r.args];"),
            R"(["main",{"a":[1,"x"]}])");
  ASSERT_TRUE(last_request);
  // A call is judged by its document's origin, not by the address the frame shows.
  EXPECT_EQ(last_request->page_url, "app://localhost");
  EXPECT_TRUE(last_request->local_page);
  EXPECT_TRUE(last_request->main_frame);
  // A command no grant allows rejects with the core's text.
  EXPECT_EQ(run_js(view,
                   "try { await __SHELL__.core.invoke('plugin:app|name'); } "
                   "catch (e) { return e; }"),
            "\"Command plugin:app|name not allowed by ACL\"");
  // The seven scripts ran once each; the module members exist.
  EXPECT_EQ(run_js(view,
                   "return ['autostart','deepLink','notification','opener','store','windowState']"
                   ".every((m) => typeof __SHELL__[m] === 'object');"),
            "true");
}

TEST_F(GtkBackendTest, LocalOriginServesTheTableAndAnswers404ForMissingPaths) {
  Window main = open({.label = "main", .page = LocalPage{"index.html"}, .title = "t"});
  WebKitWebView* view = view_of(main);
  ASSERT_TRUE(wait_for_js(view, "location.href", "\"app://localhost/index.html\""));
  EXPECT_EQ(run_js(view, "return [location.origin, window.isSecureContext];"),
            R"(["app://localhost",true])");
  EXPECT_EQ(run_js(view,
                   "const r = await fetch('/frame.html'); return [r.status, "
                   "r.headers.get('content-type'), (await r.text()).includes('frame')];"),
            R"([200,"text/html",true])");
  EXPECT_EQ(run_js(view, "const r = await fetch('/missing.html'); return r.status;"), "404");
  // The root path is not mapped to index.html; only exact table entries are served.
  EXPECT_EQ(run_js(view, "const r = await fetch('/'); return r.status;"), "404");
}

TEST_F(GtkBackendTest, EventReachesTheListenerAndUnlistenStopsIt) {
  Window main = open({.label = "main", .page = LocalPage{"index.html"}, .title = "t"});
  WebKitWebView* view = view_of(main);
  ASSERT_TRUE(wait_for_js(view, "typeof window.__SHELL__", "\"object\""));
  ASSERT_EQ(run_js(view,
                   "window.got = [];"
                   "window.stop = await __SHELL__.event.listen('ping', (e) => got.push(e));"
                   "return typeof stop;"),
            "\"function\"");
  // U+2028 in the payload checks that the text survives being embedded in script intact.
  app->handle().emit_to("main", "ping", Json{{"n", 1}, {"text", "a\u2028b"}});
  ASSERT_TRUE(wait_for_js(view, "got.length", "1"));
  // Stringified in the page: the engine's hand-over of an object to the UI process may reorder
  // its keys.
  EXPECT_EQ(
      run_js(view, "return [got[0].event, JSON.stringify(got[0].payload), typeof got[0].id];"),
      "[\"ping\",\"{\\\"n\\\":1,\\\"text\\\":\\\"a\u2028b\\\"}\",\"number\"]");
  run_js(view, "await stop(); return null;");
  app->handle().emit_to("main", "ping", Json{{"n", 2}});
  // A full invoke round trip after the second emit gives a stray event time to arrive, so the
  // count of 1 shows unlisten took effect.
  run_js(view, "await __SHELL__.core.invoke('test_echo'); return null;");
  EXPECT_EQ(run_js(view, "return got.length;"), "1");
}

TEST_F(GtkBackendTest, RemotePageMayCallOnlyItsGrantedCommands) {
  testing::TestHttpServer server(pages_dir);
  // A set added at runtime: window "main", any URL under the server, and only test_echo.
  auto added = app->handle().permissions().add_permission_set(
      R"({"identifier":"remote","windows":["main"],"remote":{"urls":[")" + server.url("/*") +
      R"("]},"permissions":["allow-test-echo"]})");
  ASSERT_TRUE(added) << added.error();
  Window main = open({.label = "main", .page = ExternalPage{server.url("/remote.html")}});
  WebKitWebView* view = view_of(main);
  ASSERT_TRUE(wait_for_js(view, "typeof window.__SHELL__", "\"object\""));
  EXPECT_EQ(run_js(view, "return (await __SHELL__.core.invoke('test_echo')).window;"), "\"main\"");
  EXPECT_FALSE(last_request->local_page);
  // page_url is the page's origin, server.url(""), not the full address /remote.html.
  EXPECT_EQ(last_request->page_url, server.url(""));
  EXPECT_EQ(
      run_js(view, "try { await __SHELL__.core.invoke('test_other'); } catch (e) { return e; }"),
      "\"Command test_other not allowed by ACL\"");

  // Both iframes, same origin and cross origin, are refused although their URLs are granted.
  ASSERT_TRUE(wait_for_js(view, "frameResults.length", "2"));
  // Sorted, because the two frames may finish in either order.
  EXPECT_EQ(run_js(view,
                   "return frameResults.map((r) => [r.ok, r.error]).sort((a, b) => "
                   "String(a).localeCompare(String(b)));"),
            R"([[false,"Command test_echo not allowed from a frame inside the page"],)"
            R"([false,"Command test_echo not allowed from a frame inside the page"]])");
  EXPECT_EQ(run_js(view, "return frameResults.map((r) => r.origin).sort();"),
            "[\"http://127.0.0.1:" + std::to_string(server.port()) +
                "\",\"http://localhost:" + std::to_string(server.port()) + "\"]");

  // A popup of the same origin is a window of its own and gets nothing.
  run_js(view, "window.frameResults = []; window.open('/frame.html'); return null;");
  ASSERT_TRUE(wait_for_js(view, "frameResults.length", "1"));
  // The popup's label, popup-0, is in no permission set, so its refusal is the plain ACL text
  // rather than the frame text.
  EXPECT_EQ(run_js(view, "return [frameResults[0].ok, frameResults[0].error];"),
            R"([false,"Command test_echo not allowed by ACL"])");
  auto popup = app->handle().get_window("popup-0");
  ASSERT_TRUE(popup);
  EXPECT_EQ(*popup->url(), server.url("/frame.html"));
}

TEST_F(GtkBackendTest, LocalIframeIsRefused) {
  Window main = open({.label = "main", .page = LocalPage{"index.html"}});
  WebKitWebView* view = view_of(main);
  // index.html has an iframe that tries test_echo; even on the local origin it is refused.
  ASSERT_TRUE(wait_for_js(view, "frameResults.length", "1"));
  EXPECT_EQ(run_js(view, "return [frameResults[0].ok, frameResults[0].error];"),
            R"([false,"Command test_echo not allowed from a frame inside the page"])");
}

TEST_F(GtkBackendTest, CloseRequestCanBePreventedAndAPendingCallSurvivesTheWindow) {
  Window main = open({.label = "main", .page = LocalPage{"index.html"}});
  Window other = open({.label = "other", .page = LocalPage{"index.html"}});
  WebKitWebView* view = view_of(main);
  ASSERT_TRUE(wait_for_js(view, "typeof window.__SHELL__", "\"object\""));
  // test_wait is never answered by the handler, so the call stays pending and its responder lands
  // in waiting.
  run_js(view, "__SHELL__.core.invoke('test_wait'); return null;");
  ASSERT_TRUE(spin_until([&] { return !waiting.empty(); }));

  prevent_close = true;
  // close() succeeds although the window stays, because the handler prevented it.
  ASSERT_TRUE(main.close());
  // The request is decided inside close(): a window it let go would be gone by now.
  EXPECT_EQ(close_requests, std::vector<std::string>{"main"});
  EXPECT_TRUE(app->handle().get_window("main"));
  prevent_close = false;
  gboolean handled = FALSE;
  // A synthetic delete event stands for the user closing the window; with prevent_close now false,
  // the window is destroyed.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  g_signal_emit_by_name(static_cast<GtkWindowBackend*>(main.backend_window())->gtk_window(),
                        "delete-event", event, &handled);
  gdk_event_free(event);
  EXPECT_FALSE(app->handle().get_window("main"));
  EXPECT_EQ(destroyed, std::vector<std::string>{"main"});
  // Window operations on a destroyed window report failure.
  EXPECT_FALSE(main.show());
  // Answering after the page's view is gone reaches nobody and breaks nothing: a call of the
  // other window, answered on the same loop after it, still goes through.
  waiting.front().resolve("late");
  WebKitWebView* other_view = view_of(other);
  ASSERT_TRUE(wait_for_js(other_view, "typeof window.__SHELL__", "\"object\""));
  EXPECT_EQ(run_js(other_view, "return (await __SHELL__.core.invoke('test_echo')).window;"),
            "\"other\"");
  EXPECT_TRUE(other.is_visible().value_or(false));
}

TEST_F(GtkBackendTest, WindowPropertiesAndVisibility) {
  Window main = open({.label = "main",
                      .page = LocalPage{"index.html"},
                      .title = "Title here",
                      .inner_size = {640, 480},
                      .min_inner_size = LogicalSize{600, 400},
                      .visible = false});
  auto* native = static_cast<GtkWindowBackend*>(main.backend_window());
  EXPECT_STREQ(gtk_window_get_title(native->gtk_window()), "Title here");
  int width = 0, height = 0;
  gtk_window_get_default_size(native->gtk_window(), &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_FALSE(*main.is_visible());
  ASSERT_TRUE(main.show());
  EXPECT_TRUE(*main.is_visible());
  EXPECT_TRUE(main.unminimize());
  EXPECT_TRUE(main.set_focus());
  ASSERT_TRUE(main.hide());
  EXPECT_FALSE(*main.is_visible());
  // A hidden window still loads its page.
  ASSERT_TRUE(wait_for_js(native->web_view(), "document.title", "\"local\""));
  EXPECT_EQ(*main.url(), "app://localhost/index.html");
}

TEST_F(GtkBackendTest, GeometryIsReadAndRestored) {
  Window main = open({.label = "main", .page = LocalPage{"index.html"}, .inner_size = {640, 480}});
  auto* native = main.backend_window();
  // Sizes reach the window asynchronously, so geometry is polled rather than read once.
  ASSERT_TRUE(spin_until([&] { return native->geometry().width == 640; }));
  native->apply_geometry(WindowRestore{
      .size = WindowSize{700, 500}, .position = WindowPosition{40, 60}, .decorated = false});
  ASSERT_TRUE(spin_until([&] {
    const WindowGeometry now = native->geometry();
    return now.width == 700 && now.height == 500;
  }));
  const WindowGeometry now = native->geometry();
  // The decorated flag is read back from the native window after apply_geometry turned it off.
  EXPECT_FALSE(now.decorated);
  EXPECT_FALSE(now.maximized);
  EXPECT_FALSE(now.fullscreen);
  EXPECT_TRUE(now.visible);
}

TEST_F(GtkBackendTest, NavigationPolicyDecidesTopLevelLoads) {
  std::vector<std::string> asked;
  WindowOptions options{.label = "main", .page = LocalPage{"index.html"}};
  options.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    // Any URL containing "refused" is declined, and every asked URL is recorded in order.
    return url.find("refused") == std::string::npos;
  };
  Window main = open(std::move(options));
  WebKitWebView* view = view_of(main);
  ASSERT_TRUE(wait_for_js(view, "frameResults.length", "1"));
  // Waiting for the initial load to finish makes the first recorded URL the start page.
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); }));
  EXPECT_EQ(asked.front(), "app://localhost/index.html");
  run_js(view, "location.href = 'app://localhost/refused.html'; return null;");
  // Waits until the policy has been asked about the refused URL before checking where the page is.
  ASSERT_TRUE(spin_until([&] { return asked.back() == "app://localhost/refused.html"; }));
  // The web process gets the decision before this script: a load it had let go would have
  // started by the script's answer.
  EXPECT_EQ(run_js(view, "return location.href;"), "\"app://localhost/index.html\"");
  EXPECT_FALSE(webkit_web_view_is_loading(view));
  EXPECT_EQ(*main.url(), "app://localhost/index.html");
}

}  // namespace
}  // namespace vantu::shell
