#pragma once

// The shared core behind App, AppHandle and Window; used by the core's own sources only.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/worker_pool.hpp"

namespace vantu::shell {

struct WindowRecord {
  std::string label;
  std::weak_ptr<AppCore> core;
  WindowOptions options;                  // the handlers are dropped when the window goes
  std::unique_ptr<WindowBackend> native;  // event-loop thread only; null once destroyed
};

struct AppCore : BackendHost, std::enable_shared_from_this<AppCore> {
  AppCore(AppContext context, std::shared_ptr<Backend> backend,
          std::shared_ptr<StateRegistry> states);

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // BackendHost
  void invoke(PageCall call, std::function<void(InvokeResponse)> answer) override;
  void close_requested(std::string_view window) override;
  void page_load_started(std::string_view window) override;
  NewWindowResponse new_window_requested(std::string_view window, const std::string& url,
                                         const NewWindowFeatures& features) override;
  bool navigation_requested(std::string_view window, const std::string& url) override;
  bool download_requested(std::string_view window, DownloadEvent& event) override;

  // Event-loop thread.
  std::expected<Window, std::string> create_window(WindowOptions options);
  void run_setup();
  void run_exit_steps();
  void deliver(std::string_view window, std::string_view event, const Json& payload);
  void call_native_listeners(std::string_view event, const Json& payload);
  // The plugin: commands the core answers itself; false for any other command.
  bool handle_shell_command(const InvokeRequest& request, const Responder& responder);
  void teardown();

  std::shared_ptr<WindowRecord> find_window(std::string_view label) const;
  std::vector<std::shared_ptr<WindowRecord>> window_list() const;

  void run_on_main_wait(const std::function<void()>& fn);

  const AppContext context;
  const std::shared_ptr<Backend> backend;
  const std::shared_ptr<StateRegistry> states;
  LivePermissions permissions;
  WorkerPool pool;
  PageListeners page_listeners;
  NativeListeners native_listeners;

  // Set while building, cleared by teardown; read on the event-loop thread.
  std::vector<std::shared_ptr<Facility>> facilities;
  InvokeHandler invoke_handler;
  SetupHook setup;
  WindowEventHandler window_event_handler;
  std::vector<std::string> command_line;
  std::filesystem::path working_directory;
  bool exit_steps_done = false;

 private:
  void destroy_window(const std::shared_ptr<WindowRecord>& record);
  void send_window_event(const Window& window, WindowEvent& event);

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WindowRecord>> windows_;
};

}  // namespace vantu::shell
