#pragma once

// The application object: facilities, state objects, hooks, windows, events, the event loop and
// the worker pool, behind a handle that every thread may copy.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/app_context.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/events.hpp"
#include "shell/core/invoke.hpp"
#include "shell/core/state_registry.hpp"
#include "shell/core/window.hpp"

namespace vantu::shell {

struct AppCore;
class AppHandle;

// A shell module (single instance, deep links, window geometry, ...). All steps run on the
// event-loop thread.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // While the application is built, in registration order, before the start-up hook and before
  // any window; an error fails the build. A facility may end the process here.
  virtual std::expected<void, std::string> init(const AppHandle& app) = 0;
  // After the event loop has ended (or before a restart), in registration order.
  virtual void exit(const AppHandle& app) { (void)app; }
  // A window was created.
  virtual void on_window_created(const Window& window) { (void)window; }
  // Every window event, after the program's window-event handler.
  virtual void on_window_event(const Window& window, const WindowEvent& event) {
    (void)window;
    (void)event;
  }
};

// Returns false, without answering, when it has no command of that name.
using InvokeHandler = std::function<bool(const AppHandle&, const InvokeRequest&, Responder)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const AppHandle&, const Window&, WindowEvent&)>;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core);

  const AppInfo& info() const;
  const AppContext& context() const;
  LivePermissions& permissions() const;

  // State objects by type; the first registration of a type stays (see StateRegistry).
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return states().manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }
  StateRegistry& states() const;

  // Event-loop thread. Fails when the label is taken or the backend cannot build the window.
  std::expected<Window, std::string> create_window(WindowOptions options) const;
  std::optional<Window> get_window(std::string_view label) const;
  // The open windows (hidden ones included) in creation order.
  std::vector<Window> windows() const;

  // Event-loop thread: builds and shows a notification-area icon.
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray_icon(
      TrayIconOptions options) const;

  // The process's command line (the program path first) and working directory, as given to
  // the builder.
  const std::vector<std::string>& command_line() const;
  const std::filesystem::path& working_directory() const;

  // Any thread: delivers the event to the listeners the window's page registered; nothing when
  // there is no such window or listener. Delivery happens on the event loop.
  void emit_to(std::string_view window, std::string_view event, Json payload) const;
  // Native listeners, called on the event-loop thread.
  ListenerId listen(std::string event, NativeListener listener) const;
  void unlisten(ListenerId id) const;
  // Any thread: calls the native listeners of the event on the event loop (inline when called
  // there).
  void emit_native(std::string_view event, Json payload) const;

  // Any thread: ends the event loop with the code.
  void exit(int code) const;
  // Runs the facilities' exit steps, then starts the program again with the same arguments;
  // the backend replaces the process.
  void restart() const;

  bool is_main_thread() const;
  // Any thread: runs fn on the event loop later (also when called there).
  void run_on_main(std::function<void()> fn) const;
  // Any thread: runs fn on the event loop and waits for it; inline on the event-loop thread.
  void run_on_main_wait(std::function<void()> fn) const;
  template <class F>
  requires(!std::is_void_v<std::invoke_result_t<F&>>) std::invoke_result_t<F&> run_on_main_wait(
      F fn)
  const {
    std::optional<std::invoke_result_t<F&>> result;
    run_on_main_wait(std::function<void()>([&] { result.emplace(fn()); }));
    return std::move(*result);
  }

  // The async runtime and its blocking pool.
  void spawn(std::function<void()> task) const;
  void spawn_blocking(std::function<void()> task) const;

  // For facilities that belong to one backend.
  Backend& backend() const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

// The built application. Dropping it tears the application down (windows, listeners, states,
// handlers), which ends the reference cycles of handlers that hold handles.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);
  ~App();
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;

  AppHandle handle() const;
  // Runs the event loop until exit (the start-up hook first), then the facilities' exit steps;
  // returns the exit code. Call on the thread that built the app.
  int run();

 private:
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder();

  AppBuilder& facility(std::shared_ptr<Facility> facility);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler);
  // Runs once on the event loop when it is ready; an error is fatal: "Failed to setup app: error
  // encountered during setup hook: {}".
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& command_line(std::vector<std::string> args, std::filesystem::path cwd);

  // Initialises the backend, runs the facilities' init steps in order and queues the start-up
  // hook. The error names the failing step.
  std::expected<App, std::string> build(AppContext context, std::shared_ptr<Backend> backend);

 private:
  std::vector<std::shared_ptr<Facility>> facilities_;
  std::shared_ptr<StateRegistry> states_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  WindowEventHandler window_event_handler_;
  std::vector<std::string> command_line_;
  std::filesystem::path working_directory_;
};

// Flushes stdio and ends the process with the code without running destructors, so that
// detached workers (a sync pass) are never waited for.
[[noreturn]] void end_process(int code);

}  // namespace vantu::shell
