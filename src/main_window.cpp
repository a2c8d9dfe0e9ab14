#include "src/main_window.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "shell/core/notifications.hpp"
#include "shell/core/opener.hpp"
#include "src/deeplink_intake.hpp"
#include "src/downloads.hpp"
#include "src/settings.hpp"

namespace vantu::app {
namespace {

// Labels are never reused within a process, whatever fails.
std::atomic<std::uint32_t> popup_counter{0};

constexpr std::string_view version_placeholder = "__VANTU_DESKTOP_VERSION__";
constexpr std::string_view scheme_placeholder = "__VANTU_LOCAL_SCHEME__";

// Runs before the server's own scripts on every page of the main window.
constexpr std::string_view notification_shim = R"JS((function () {
  if (location.protocol === "__VANTU_LOCAL_SCHEME__:") return;
  if ("__VANTU_DESKTOP__" in window) return;
  Object.defineProperty(window, "__VANTU_DESKTOP__", {
    value: Object.freeze({ version: "__VANTU_DESKTOP_VERSION__" }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  function forward(title, body) {
    try {
      var bridge = window.__SHELL_INTERNALS__;
      if (!bridge || typeof bridge.invoke !== "function") return;
      var call = bridge.invoke("notify", { title: title, body: body });
      if (call && typeof call.catch === "function") call.catch(function () {});
    } catch (e) {}
  }
  function DesktopNotification(title, options) {
    this.title = String(title);
    this.body = options == null || options.body == null ? "" : String(options.body);
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
    forward(this.title, this.body);
  }
  DesktopNotification.prototype.close = function () {};
  DesktopNotification.prototype.addEventListener = function () {};
  DesktopNotification.prototype.removeEventListener = function () {};
  DesktopNotification.prototype.dispatchEvent = function () { return false; };
  DesktopNotification.permission = "granted";
  DesktopNotification.requestPermission = function () { return Promise.resolve("granted"); };
  Object.defineProperty(window, "Notification", {
    value: DesktopNotification,
    writable: true,
    configurable: true,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

shell::DownloadHandler download_handler(const shell::AppHandle& app) {
  return [app](shell::DownloadEvent& event) { return on_download(app, event); };
}

shell::NewWindowHandler new_window_handler(const shell::AppHandle& app, std::string opener_label,
                                           std::optional<std::string> origin);

// The main window's rules for new windows, navigation and downloads, for a window of the given
// label whose same-origin popups stay in the app (none: every web link goes to the browser).
void set_window_rules(const shell::AppHandle& app, shell::WindowOptions& options,
                      std::optional<std::string> origin) {
  options.on_new_window = new_window_handler(app, options.label, std::move(origin));
  options.on_navigation = [app](const std::string& url) { return on_navigation(app, url); };
  options.on_download = download_handler(app);
}

std::expected<shell::Window, std::string> build_popup(const shell::AppHandle& app,
                                                      const std::string& opener_label,
                                                      const std::string& origin,
                                                      const std::string& url,
                                                      const shell::NewWindowFeatures& features) {
  shell::WindowOptions options;
  options.label = "popup-" + std::to_string(popup_counter.fetch_add(1));
  options.page = shell::ExternalPage{url};
  options.title = "Vantu";
  options.inner_size = features.size.value_or(shell::LogicalSize{1280, 860});
  options.position = features.position;
  options.min_inner_size = shell::LogicalSize{900, 600};
  options.related_to = opener_label;
  set_window_rules(app, options, origin);
  return app.create_window(std::move(options));
}

shell::NewWindowHandler new_window_handler(const shell::AppHandle& app, std::string opener_label,
                                           std::optional<std::string> origin) {
  return [app, opener_label = std::move(opener_label), origin = std::move(origin)](
             const std::string& url, const shell::NewWindowFeatures& features) {
    auto target = shell::parse_url(url);
    if (origin && target) {
      const std::string target_origin = shell::origin(*target);
      if (target_origin != "null" && target_origin == *origin) {
        auto popup = build_popup(app, opener_label, *origin, url, features);
        if (popup) return shell::NewWindowResponse(shell::NewWindowCreate{*popup});
        base::log_line("popup window build failed: " + popup.error() +
                       " — falling back to the default popup");
        return shell::NewWindowResponse(shell::NewWindowAllow{});
      }
    }
    return on_new_window(app, std::nullopt, url, features);
  };
}

}  // namespace

void set_local_window_rules(const shell::AppHandle& app, shell::WindowOptions& options) {
  set_window_rules(app, options, std::nullopt);
}

std::string notification_script(std::string_view version, std::string_view local_scheme) {
  std::string script(notification_shim);
  replace_all(script, version_placeholder, version);
  replace_all(script, scheme_placeholder, local_scheme);
  return script;
}

std::expected<shell::Window, std::string> build_main_window(const shell::AppHandle& app,
                                                            const std::optional<shell::Url>& server,
                                                            bool hidden) {
  shell::WindowOptions options;
  options.label = "main";
  if (server)
    options.page = shell::ExternalPage{shell::serialize(*server)};
  else
    options.page = shell::LocalPage{"index.html"};
  options.title = "Vantu Desktop";
  options.inner_size = shell::LogicalSize{1280, 840};
  options.min_inner_size = shell::LogicalSize{980, 640};
  options.visible = !hidden;
  options.initialization_scripts = {
      notification_script(app.info().version, app.backend().local_scheme())};
  // Only the user and the program close the main window, never a page's script.
  options.closable_by_page = false;
  std::optional<std::string> origin;
  if (server) origin = shell::origin(*server);
  set_window_rules(app, options, std::move(origin));
  return app.create_window(std::move(options));
}

void show_main_window(const shell::AppHandle& app) {
  if (auto main = app.get_window("main")) {
    base::log_failure(main->show(), "showing the main window");
    base::log_failure(main->unminimize(), "restoring the main window");
    base::log_failure(main->set_focus(), "focusing the main window");
    return;
  }
  const Settings settings = load_settings(app);
  std::optional<shell::Url> server;
  if (settings.server_url) {
    if (auto parsed = shell::parse_url(*settings.server_url)) server = std::move(*parsed);
  }
  auto built = build_main_window(app, server, false);
  if (!built) base::log_line("failed to recreate main window: " + built.error());
}

shell::NewWindowResponse on_new_window(const shell::AppHandle& app,
                                       const std::optional<std::string>& opener_origin,
                                       const std::string& url,
                                       const shell::NewWindowFeatures& features) {
  if (opener_origin) return new_window_handler(app, "main", opener_origin)(url, features);
  auto target = shell::parse_url(url);
  if (target && (target->scheme == "http" || target->scheme == "https")) {
    if (auto opener = app.state<shell::Opener>())
      base::log_failure(opener->open_url(url), "handing a link to the desktop");
  }
  return shell::NewWindowDeny{};
}

bool on_navigation(const shell::AppHandle& app, const std::string& url) {
  auto target = shell::parse_url(url);
  if (!target) return false;
  const std::string& scheme = target->scheme;
  if (scheme == "mailto") {
    handle_deep_links(app, {std::move(*target)});
    return false;
  }
  if (scheme == "http" || scheme == "https" || scheme == app.backend().local_scheme()) return true;
  if (scheme == "ms-word" || scheme == "ms-excel" || scheme == "ms-powerpoint" || scheme == "tel" ||
      scheme == "sip") {
    if (auto opener = app.state<shell::Opener>())
      base::log_failure(opener->open_url(url), "handing a link to the desktop");
  }
  return false;
}

bool on_download(const shell::AppHandle& app, shell::DownloadEvent& event) {
  if (auto* request = std::get_if<shell::DownloadRequested>(&event)) {
    const std::string name = download_name(request->destination, request->url);
    auto destination = free_download_path(download_folder(), name);
    // Every numbered name is taken: cancelling is the only way not to overwrite a file.
    if (!destination) return false;
    request->destination = *destination;
    return true;
  }
  const auto& finished = std::get<shell::DownloadFinished>(event);
  if (!finished.success) {
    notify_download_failed(app, finished);
    return true;
  }
  if (!load_settings(app).notifications) return true;
  std::string name = "file";
  if (finished.path && !finished.path->filename().empty())
    name = base::replace_invalid_utf8(finished.path->filename().string());
  if (auto sink = app.state<shell::NotificationSink>())
    base::log_failure(sink->show("Download finished", sanitize_notification_text(name, 120)),
                      "notifying a finished download");
  return true;
}

std::string sanitize_notification_text(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  while (!text.empty() && count < limit) {
    const base::Utf8Step step = base::next_utf8(text);
    if (step.length == 0) {
      // A byte that is not text shows as the replacement character.
      kept += "\xEF\xBF\xBD";
      ++count;
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = step.value;
    if (c > 0x1F && (c < 0x7F || c > 0x9F)) {
      kept.append(text.substr(0, step.length));
      ++count;
    }
    text.remove_prefix(step.length);
  }
  return kept;
}

}  // namespace vantu::app
