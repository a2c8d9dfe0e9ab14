#pragma once

// Windows, each hosting one web view: how a window is described, its policies for new windows,
// navigation and downloads, its events, and the handle the program holds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantu::shell {

class WindowBackend;
struct WindowRecord;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// A page from outside: the URL text as given.
struct ExternalPage {
  std::string url;
  bool operator==(const ExternalPage&) const = default;
};

// A page of the embedded page files: a path relative to their root, optionally with a query or
// fragment, e.g. "index.html#settings".
struct LocalPage {
  std::string path;
  bool operator==(const LocalPage&) const = default;
};

using WindowPage = std::variant<ExternalPage, LocalPage>;

// What a page asked for with window.open.
struct NewWindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  bool operator==(const NewWindowFeatures&) const = default;
};

class Window;

// The answer to a page that asks for a new window: show it in this window (which was created
// with related_to set to the opener), let the web view open its own default popup, or open
// nothing.
struct NewWindowCreate;
struct NewWindowAllow {};
struct NewWindowDeny {};

// Before a download starts: the handler may replace the destination.
struct DownloadRequested {
  std::string url;
  std::filesystem::path destination;  // the web view's suggestion; empty when it has none
};

struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// The handle of one window: copied freely, usable from any thread (calls from other threads
// are carried out on the event loop, which the caller waits for). Once the window has been
// destroyed every operation fails with "window {label} is closed".
class Window {
 public:
  explicit Window(std::shared_ptr<WindowRecord> record);

  const std::string& label() const;
  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> set_focus() const;
  // Asks to close, as the user does: the window-event handler sees CloseRequested and may
  // prevent it.
  std::expected<void, std::string> close() const;
  std::expected<bool, std::string> is_visible() const;
  // The URL of the page the web view shows now.
  std::expected<std::string, std::string> url() const;
  // The launcher badge of the application: the count, 0 hides it.
  std::expected<void, std::string> set_badge_count(std::uint32_t count) const;

  // For backends: the native side of this window, null once destroyed. Event-loop thread only.
  WindowBackend* backend_window() const;

  bool operator==(const Window& other) const { return record_ == other.record_; }

 private:
  std::shared_ptr<WindowRecord> record_;
};

struct NewWindowCreate {
  Window window;
};

using NewWindowResponse = std::variant<NewWindowCreate, NewWindowAllow, NewWindowDeny>;

// Handlers run on the event-loop thread. Without a handler: new windows are allowed, every
// navigation is allowed, downloads go ahead.
using NewWindowHandler =
    std::function<NewWindowResponse(const std::string& url, const NewWindowFeatures& features)>;
using NavigationHandler = std::function<bool(const std::string& url)>;
// False cancels the download.
using DownloadHandler = std::function<bool(DownloadEvent& event)>;

struct WindowOptions {
  std::string label;
  WindowPage page = LocalPage{"index.html"};
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;  // none: the window system places it
  bool visible = true;
  // Run at the start of every top-level navigation, main frame only, before the page's scripts.
  std::vector<std::string> initialization_scripts;
  // The opener's label for a popup: the window shares the opener's web-view environment and
  // the web view loads the requested page itself.
  std::optional<std::string> related_to;
  // Whether the page's window.close() (or its popup's opener.close()) closes the window; the
  // user's and the program's closes do either way.
  bool closable_by_page = true;
  NewWindowHandler on_new_window;
  NavigationHandler on_navigation;
  DownloadHandler on_download;
};

// A close was asked for (by the user, the system or Window::close); prevent_close keeps the
// window open.
struct CloseRequested {
  bool prevented = false;
  void prevent_close() { prevented = true; }
};

// The window is gone.
struct Destroyed {};

using WindowEvent = std::variant<CloseRequested, Destroyed>;

}  // namespace vantu::shell
