#pragma once

// An in-process backend for tests: no web engine, no display. Windows are records; a test plays
// the page and the user (invokes, close requests, popups, navigations, downloads) and drives the
// loop deterministically with run_until_idle.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/core/backend.hpp"
#include "shell/fake/fake_tray.hpp"

namespace vantu::shell {

// The local origin the fake serves the embedded page files under.
inline constexpr std::string_view fake_local_origin = "fake-local://localhost/";

// What the fake knows of one window; kept after the window is destroyed.
struct FakeWindowRecord {
  WindowOptions options;  // without its handlers
  bool visible = false;
  bool focused = false;
  int unminimize_calls = 0;
  bool destroyed = false;
  std::string url;
  std::vector<EventDelivery> delivered;
  WindowGeometry geometry;  // what the window system reports; apply_geometry writes it
  std::vector<WindowRestore> restored;
};

// A page's call as a test makes it.
struct FakePageCall {
  std::string window;
  std::string page_url;  // for a local page, fake_local_origin and the path
  bool local_page = false;
  bool main_frame = true;
  std::string command;
  Json args = Json::object();
  // The page's own text in place of args, when a test sends what no Json value writes.
  std::optional<std::string> args_text;
};

// The answers a simulated call got (more than one would be a fault of the core).
struct FakeCallAnswers {
  std::vector<InvokeResponse> answers;
  bool answered() const { return !answers.empty(); }
};

class FakeBackend : public Backend {
 public:
  FakeBackend();

  std::expected<void, std::string> initialise(std::weak_ptr<BackendHost> host) override;
  int run_loop() override;
  void request_exit(int code) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  std::expected<std::unique_ptr<WindowBackend>, std::string> create_window(
      const WindowOptions& options, WindowBackend* related) override;
  std::string_view local_scheme() const override { return "fake-local"; }
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray_icon(
      TrayIconOptions options) override;
  std::expected<void, std::string> set_launcher_badge(std::uint32_t count) override;
  void restart() override;

  // The tray icons built that still exist, in order.
  std::vector<std::shared_ptr<FakeTrayIcon>> trays() const;
  // The next create_tray_icon fails with this text (once).
  void fail_next_tray(std::string error);

  // Runs posted tasks, including those they post, until none is left.
  void run_until_idle();
  // Runs posted tasks, waiting for more, until done() holds after a task (or at once).
  void run_until(const std::function<bool()>& done);

  // The record of the window of that label created last, or null.
  std::shared_ptr<FakeWindowRecord> window(std::string_view label) const;
  // Every window created, in creation order, destroyed ones included.
  std::vector<std::shared_ptr<FakeWindowRecord>> windows() const;
  // The next create_window fails with this text (once).
  void fail_next_window(std::string error);

  // Page and user actions; each runs the loop until idle afterwards.
  std::shared_ptr<FakeCallAnswers> begin_invoke(FakePageCall call);
  // begin_invoke, then runs the loop until the call is answered.
  InvokeResponse invoke(FakePageCall call);
  void request_close(std::string_view window);
  void load_page(std::string_view window, std::string url);
  NewWindowResponse request_new_window(std::string_view window, const std::string& url,
                                       const NewWindowFeatures& features = {});
  bool request_navigation(std::string_view window, const std::string& url);
  bool request_download(std::string_view window, DownloadEvent& event);

  std::optional<int> exit_code() const;
  int restart_calls() const;
  std::optional<std::uint32_t> launcher_badge() const;

 private:
  std::shared_ptr<BackendHost> host() const;

  const std::thread::id main_thread_;
  std::weak_ptr<BackendHost> host_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::uint64_t wakes_ = 0;  // counts posts and exit requests
  std::optional<int> exit_code_;
  int restart_calls_ = 0;
  std::optional<std::uint32_t> launcher_badge_;
  std::optional<std::string> fail_next_window_;
  std::vector<std::shared_ptr<FakeWindowRecord>> windows_;
  std::optional<std::string> fail_next_tray_;
  // Weak: the icon's callbacks hold the application, which holds this backend.
  std::vector<std::weak_ptr<FakeTrayIcon>> trays_;
};

}  // namespace vantu::shell
