#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <cstdint>

#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/core/page_scripts.hpp"
#include "shell/gtk/bridge_invoke.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/local_page_guard.hpp"
#include "shell/gtk/local_scheme.hpp"

namespace vantu::shell {
namespace {

int pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

std::string page_url(const WindowPage& page) {
  if (const auto* local = std::get_if<LocalPage>(&page)) return local_page_url(local->path);
  return std::get<ExternalPage>(page).url;
}

void add_script(WebKitUserContentManager* manager, std::string_view source,
                WebKitUserContentInjectedFrames frames) {
  const std::string text(source);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}

// The requested geometry of a popup is known only once the engine has applied the page's
// window features, just before "ready-to-show".
void apply_requested_geometry(GtkWindow* window, WebKitWebView* view) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  if (geometry.width > 0 && geometry.height > 0)
    gtk_window_resize(window, geometry.width, geometry.height);
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(window, geometry.x, geometry.y);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  // The core may destroy this window inside the call; nothing of it is touched afterwards.
  auto host = self->shared().host.lock();
  const std::string label = self->label();
  if (host) host->close_requested(label);
  return TRUE;
}

// A page's window.close() (or a popup's opener.close()): only windows that a page may close go.
void on_page_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (!self->closable_by_page()) {
    base::log_line(fmt::format("ignored a script's close of the window {}", self->label()));
    return;
  }
  auto host = self->shared().host.lock();
  const std::string label = self->label();
  if (host) host->close_requested(label);
}

// A page gets a window, or a link handed to the desktop, only for the user's own click or key:
// the engine already refuses a script's window.open without one, and this holds for whatever
// else asks, from any frame.
bool asked_by_the_user(WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  if (!asked_by_the_user(action)) return nullptr;
  auto* self = static_cast<GtkWindowBackend*>(data);
  auto host = self->shared().host.lock();
  if (!host) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  GtkShared& shared = self->shared();
  NewWindowResponse response =
      host->new_window_requested(self->label(), uri ? uri : "", NewWindowFeatures{});
  if (auto* create = std::get_if<NewWindowCreate>(&response)) {
    auto* popup = dynamic_cast<GtkWindowBackend*>(create->window.backend_window());
    if (popup == nullptr || !popup->live()) return nullptr;
    return GTK_WIDGET(popup->web_view());
  }
  if (std::holds_alternative<NewWindowAllow>(response))
    return GTK_WIDGET(new_plain_popup(shared, view));
  return nullptr;
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<GtkWindowBackend*>(data);
  apply_requested_geometry(self->gtk_window(), view);
}

// Documents that frames make of their own (srcdoc, about:blank, data:, blob:). A navigation
// action does not tell which frame it is for, so these go ahead as in a browser and the main
// frame's own load of one is judged by the window's policy at its response, which does tell.
// The engine asks nothing at all for about:blank, which then shows as the empty page it is.
bool frame_document_scheme(const char* uri) {
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (scheme == nullptr) return false;
  const std::string_view name(scheme);
  return name == "about" || name == "data" || name == "blob";
}

bool navigation_allowed(GtkWindowBackend& self, const char* uri) {
  auto host = self.shared().host.lock();
  return !host || host->navigation_requested(self.label(), uri ? uri : "");
}

// A redirect out of the web (tel:, mailto:, …) is the engine's to refuse, which it does in every
// frame; the window's policy is not asked, since a frame's redirect is not told from the main
// frame's and no frame hands a URL to the desktop.
bool redirect_out_of_the_web(WebKitNavigationAction* action, const char* uri) {
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (!webkit_navigation_action_is_redirect(action) || scheme == nullptr) return false;
  const std::string_view name(scheme);
  return name != "http" && name != "https" && !frame_document_scheme(uri);
}

// Any other navigation's URL may be handed to the desktop whatever frame it is for; the web
// process keeps a frame's links and forms that lead out of the web from navigating at all.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& self = *static_cast<GtkWindowBackend*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (redirect_out_of_the_web(action, uri))
      // A redirect out of the web is refused before the scheme of its target is looked at.
      // NOLINTNEXTLINE(bugprone-branch-clone)
      webkit_policy_decision_ignore(decision);
    else if (frame_document_scheme(uri) || navigation_allowed(self, uri))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
      !frame_document_scheme(uri) || navigation_allowed(self, uri))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The address a load started with, and the one whose refusal the view explains, if any.
constexpr const char* started_uri_key = "vantu-started-uri";
constexpr const char* refused_uri_key = "vantu-refused-uri";

const char* view_string(WebKitWebView* view, const char* key) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(view), key));
}

void set_view_string(WebKitWebView* view, const char* key, const char* value) {
  g_object_set_data_full(G_OBJECT(view), key, value ? g_strdup(value) : nullptr, g_free);
}

// A web address on a port the Fetch standard bars (1, 7, 25, …) ends in about:blank without a
// failed-load signal, so the engine's error page never shows; the view says why instead.
void explain_refused_address(WebKitWebView* view) {
  const char* started = view_string(view, started_uri_key);
  const char* committed = webkit_web_view_get_uri(view);
  if (started == nullptr || committed == nullptr || std::string_view(committed) != "about:blank")
    return;
  const char* scheme = g_uri_peek_scheme(started);
  if (scheme == nullptr ||
      (std::string_view(scheme) != "http" && std::string_view(scheme) != "https"))
    return;
  const std::string uri(started);
  base::log_line(fmt::format("the web view refused to load {}: its port is a restricted one", uri));
  g_autofree char* escaped = g_markup_escape_text(uri.c_str(), -1);
  const std::string page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Could not load the page</title>"
      "</head><body><p>Could not load {}</p><p>Not allowed to use restricted network port: the "
      "web view does not connect to this port.</p></body></html>",
      escaped);
  set_view_string(view, refused_uri_key, uri.c_str());
  set_view_string(view, started_uri_key, nullptr);
  webkit_web_view_load_html(view, page.c_str(), nullptr);
}

// F5 and Ctrl+R load the page again, as in a browser: after a failed load, the way to try again.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool reload =
      (event->keyval == GDK_KEY_F5 && modifiers == 0) ||
      ((event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) && modifiers == GDK_CONTROL_MASK);
  if (!reload) return FALSE;
  WebKitWebView* view = static_cast<GtkWindowBackend*>(data)->web_view();
  // An explained refusal shows a page of its own; again means the address that was refused.
  if (const char* refused = view_string(view, refused_uri_key))
    webkit_web_view_load_uri(view, std::string(refused).c_str());
  else
    webkit_web_view_reload(view);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) {
    const char* uri = webkit_web_view_get_uri(view);
    // The explanation's own load keeps the refused address for a reload.
    if (uri == nullptr || std::string_view(uri) != "about:blank") {
      set_view_string(view, started_uri_key, uri);
      set_view_string(view, refused_uri_key, nullptr);
    }
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  explain_refused_address(view);
  auto* self = static_cast<GtkWindowBackend*>(data);
  if (auto host = self->shared().host.lock()) host->page_load_started(self->label());
}

// A page shown again from the back/forward cache would be a document that announced itself once
// and was forgotten when its successor came; without the cache every return is a new document
// with a token of its own.
void keep_no_page_cache(WebKitWebView* view) {
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
}

// The page the program itself loads into a new window, which is the only local page a view may
// load before it shows one.
std::string program_local_page(const WindowOptions& options, bool related) {
  if (related || !std::holds_alternative<LocalPage>(options.page)) return {};
  return page_url(options.page);
}

// What the view's frames, objects and embeds may load, however they are led there (source,
// link, form, script, refresh): the engine asks the window's policy for a frame's load as if the
// page navigated, so a frame's tel: or mailto: would be handed out as the page's own.
std::string frame_source_policy() {
  const std::string schemes = fmt::format("http: https: data: blob: about: {}:", local_scheme);
  return fmt::format("frame-src {0}; object-src {0}", schemes);
}

}  // namespace

WebKitWebView* new_web_view(GtkShared& shared, const std::vector<std::string>& main_frame_scripts,
                            WebKitWebView* related) {
  // A view of its own content manager even for a popup: the opener's main-frame scripts are
  // not the popup's.
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  for (const auto& script : shared.global_scripts)
    add_script(manager, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const auto& script : main_frame_scripts)
    add_script(manager, script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  // The view is a floating widget: its container (or, for a popup, the engine) takes it.
  const std::string policy = frame_source_policy();
  gpointer view =
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             manager, "default-content-security-policy", policy.c_str(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared.context,
                             "user-content-manager", manager, "default-content-security-policy",
                             policy.c_str(), nullptr);
  auto* web_view = WEBKIT_WEB_VIEW(view);
  keep_no_page_cache(web_view);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  // A script's window.open opens nothing unless the user's click or key is being handled.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return web_view;
}

WebKitWebView* new_plain_popup(GtkShared& shared, WebKitWebView* opener) {
  WebKitWebView* view = new_web_view(shared, {}, opener);
  guard_local_pages(view, {});
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  connect_command_bridge(view, shared, std::string());
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* popup, gpointer w) {
                     apply_requested_geometry(GTK_WINDOW(w), popup);
                     gtk_widget_show_all(GTK_WIDGET(w));
                   }),
                   window);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  return view;
}

GtkWindowBackend::GtkWindowBackend(GtkShared& shared, const WindowOptions& options,
                                   GtkWindowBackend* related)
    : shared_(shared), label_(options.label), closable_by_page_(options.closable_by_page) {
  view_ = new_web_view(shared, options.initialization_scripts, related ? related->view_ : nullptr);
  guard_local_pages(view_, program_local_page(options, related != nullptr));
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, pixels(options.inner_size.width),
                              pixels(options.inner_size.height));
  if (options.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = pixels(options.min_inner_size->width);
    hints.min_height = pixels(options.min_inner_size->height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.position)
    gtk_window_move(window_, pixels(options.position->x), pixels(options.position->y));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_page_close), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  connect_command_bridge(view_, shared, label_);
  shared_.windows[label_] = this;

  if (related) {
    // The engine loads the opener's request into the view, then asks for it to be shown.
    show_when_ready_ = options.visible;
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect_swapped(view_, "ready-to-show", G_CALLBACK(+[](GtkWindowBackend* self) {
                               if (self->live() && self->show_when_ready_)
                                 base::log_failure(self->show(), "showing a window");
                             }),
                             this);
    return;
  }
  webkit_web_view_load_uri(view_, page_url(options.page).c_str());
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
}

GtkWindowBackend::~GtkWindowBackend() {
  if (live()) destroy();
}

std::expected<void, std::string> GtkWindowBackend::show() {
  if (!live()) return std::unexpected("the window is gone");
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> GtkWindowBackend::hide() {
  if (!live()) return std::unexpected("the window is gone");
  show_when_ready_ = false;
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> GtkWindowBackend::unminimize() {
  if (!live()) return std::unexpected("the window is gone");
  gtk_window_deiconify(window_);
  return {};
}

std::expected<void, std::string> GtkWindowBackend::set_focus() {
  if (!live()) return std::unexpected("the window is gone");
  gtk_window_present(window_);
  return {};
}

bool GtkWindowBackend::is_visible() const {
  return live() && gtk_widget_get_visible(GTK_WIDGET(window_));
}

std::string GtkWindowBackend::url() const {
  const char* uri = live() ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

WindowGeometry GtkWindowBackend::geometry() const {
  WindowGeometry current;
  if (!live()) return current;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  current.width = static_cast<std::uint32_t>(std::max(width, 0));
  current.height = static_cast<std::uint32_t>(std::max(height, 0));
  current.x = x;
  current.y = y;
  current.maximized = gtk_window_is_maximized(window_);
  current.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  current.decorated = gtk_window_get_decorated(window_);
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  current.fullscreen =
      native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return current;
}

void GtkWindowBackend::apply_geometry(const WindowRestore& restore) {
  if (!live()) return;
  if (restore.size)
    gtk_window_resize(window_, static_cast<int>(restore.size->width),
                      static_cast<int>(restore.size->height));
  if (restore.position) gtk_window_move(window_, restore.position->x, restore.position->y);
  if (restore.decorated) gtk_window_set_decorated(window_, *restore.decorated);
  if (restore.maximized.value_or(false)) gtk_window_maximize(window_);
  if (restore.fullscreen.value_or(false)) gtk_window_fullscreen(window_);
  if (restore.visible) gtk_widget_set_visible(GTK_WIDGET(window_), *restore.visible);
}

void GtkWindowBackend::deliver_event(const EventDelivery& delivery) {
  if (!live()) return;
  const std::string script = event_dispatch_script(delivery);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowBackend::destroy() {
  if (!live()) return;
  shared_.windows.erase(label_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  GtkWidget* window = GTK_WIDGET(window_);
  window_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(window);
}

}  // namespace vantu::shell
