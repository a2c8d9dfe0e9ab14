#pragma once

// What a backend (GTK in the product, the in-process fake in tests) implements, and what it
// calls back into the core. Apart from post, request_exit and is_main_thread, the core calls a
// backend only on the event-loop thread, and a backend calls its host only there.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/events.hpp"
#include "shell/core/invoke.hpp"
#include "shell/core/tray.hpp"
#include "shell/core/window.hpp"
#include "shell/core/window_geometry.hpp"

namespace vantu::shell {

// The native side of one window and its web view.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual bool is_visible() const = 0;
  virtual std::string url() const = 0;
  // The window's size (inner, logical pixels), position and states as the window system has
  // them now.
  virtual WindowGeometry geometry() const = 0;
  // Applies what was saved for the window; an absent value is left as it is.
  virtual void apply_geometry(const WindowRestore& restore) = 0;
  // Runs the page's handlers of delivery.listeners with the event and its payload.
  virtual void deliver_event(const EventDelivery& delivery) = 0;
  // Removes the native window for good; the core has already decided that it closes. The
  // backend calls no host function for this window afterwards.
  virtual void destroy() = 0;
};

// The core's entry points for the backend; event-loop thread only.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A page's call. `answer` is called exactly once, always on the event-loop thread, possibly
  // later (after the call has moved to a worker).
  // The caller and the grant are judged before the arguments are read.
  virtual void invoke(PageCall call, std::function<void(InvokeResponse)> answer) = 0;
  // The user or the system asks to close the window (for GTK: "delete-event", which the
  // backend then always stops); the core may destroy it through WindowBackend::destroy.
  virtual void close_requested(std::string_view window) = 0;
  // A new top-level page starts loading in the window: its page's listeners are dropped.
  virtual void page_load_started(std::string_view window) = 0;
  // The window's policies (WindowOptions handlers), with the core's defaults.
  virtual NewWindowResponse new_window_requested(std::string_view window, const std::string& url,
                                                 const NewWindowFeatures& features) = 0;
  virtual bool navigation_requested(std::string_view window, const std::string& url) = 0;
  virtual bool download_requested(std::string_view window, DownloadEvent& event) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called once, on the thread that will run the loop, before anything else. The backend keeps
  // the host as a weak reference.
  virtual std::expected<void, std::string> initialise(std::weak_ptr<BackendHost> host) = 0;
  // Runs the event loop on the calling thread until request_exit; returns the exit code. Tasks
  // posted before the loop starts run once it runs.
  virtual int run_loop() = 0;
  // Any thread: ends the loop with the code.
  virtual void request_exit(int code) = 0;
  // Any thread: runs the task on the event-loop thread, tasks in the order posted.
  virtual void post(std::function<void()> task) = 0;
  // Any thread: whether the caller is the event-loop thread.
  virtual bool is_main_thread() const = 0;
  // Builds the window and its web view and starts loading options.page (unless related_to is
  // set: then the engine loads the requested page into it). `related` is the opener's native
  // window when options.related_to names one. The handlers in options are the core's to call.
  virtual std::expected<std::unique_ptr<WindowBackend>, std::string> create_window(
      const WindowOptions& options, WindowBackend* related) = 0;
  // The scheme under which the backend serves the embedded page files.
  virtual std::string_view local_scheme() const = 0;
  // Builds and shows a notification-area icon; it stays until the last handle goes.
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray_icon(
      TrayIconOptions options) = 0;
  // The application's launcher badge: the count, 0 hides it.
  virtual std::expected<void, std::string> set_launcher_badge(std::uint32_t count) = 0;
  // Replaces the process by a new start of the program with the same arguments (the GTK
  // backend calls reexec_self). The core has run the facilities' exit steps.
  virtual void restart() = 0;
};

// Flushes stdio and execs /proc/self/exe with this process's own arguments; fatal on failure.
[[noreturn]] void reexec_self();

}  // namespace vantu::shell
