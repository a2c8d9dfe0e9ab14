#pragma once

// The Drive sync service in an application on the fake backend: a settings window whose page
// listens to "sync:status", a tray with the four Drive sync items, a recording opener, the
// configuration folder and the local folder in a temporary folder of the test, and the shared
// Apache WebDAV server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/fake/fake_facilities.hpp"
#include "shell/tests/fake_app.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/sync_menu_items.hpp"
#include "src/tests/program_context.hpp"
#include "sync/credential_store.hpp"
#include "sync/memory_credential_store.hpp"
#include "sync/sync_config.hpp"
#include "sync/tests/apache_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::app::testing {

namespace fs = std::filesystem;
using shell::InvokeResponse;
using shell::Json;

// The desktop's password store, a real gnome-keyring in the test's own session.
inline sync::CredentialStore& keyring() {
  return sync::default_credential_store();
}

// A password store in front of another that notes the thread of every call and, while
// `hold_writes` is set, keeps each write waiting until `release()` (or a minute has passed).
class WatchedStore : public sync::CredentialStore {
 public:
  explicit WatchedStore(sync::CredentialStore& store) : inner_(store) {}

  sync::Result<std::optional<std::string>> read(const sync::CredentialOwner& owner) override {
    note();
    std::lock_guard lock(call_mutex_);
    return inner_.read(owner);
  }
  sync::Status write(const sync::CredentialOwner& owner, std::string_view password) override {
    note();
    {
      std::unique_lock lock(mutex_);
      ++writes_waiting_;
      changed_.wait_for(lock, std::chrono::minutes(1), [&] { return !hold_writes; });
      --writes_waiting_;
    }
    std::lock_guard lock(call_mutex_);
    return inner_.write(owner, password);
  }
  sync::Status remove() override {
    note();
    std::lock_guard lock(call_mutex_);
    return inner_.remove();
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_writes = false;
    }
    changed_.notify_all();
  }
  std::size_t writes_waiting() const {
    std::lock_guard lock(mutex_);
    return writes_waiting_;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  std::size_t calls_on(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(threads_, thread));
  }

  bool hold_writes = false;  // set before the service starts

 private:
  void note() {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
  }

  sync::CredentialStore& inner_;
  std::mutex call_mutex_;  // one call of the inner store at a time
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t writes_waiting_ = 0;
  std::vector<std::thread::id> threads_;
};

// One published status as the page saw it: state and message.
struct Shown {
  std::string state;
  std::string message;
  bool operator==(const Shown&) const = default;
};

inline void PrintTo(const Shown& shown, std::ostream* out) {
  *out << shown.state << " \"" << shown.message << "\"";
}

using Seen = std::vector<Shown>;

// What a cycle shows on its way: the pass starting and scanning, and the pause.
inline const Shown syncing{"syncing", "Syncing…"};
inline const Shown scanning{"syncing", "Scanning…"};
inline const Shown paused{"paused", "Paused"};

struct DriveSyncTest : sync::testing::ApacheTest {
  static constexpr std::chrono::seconds deadline{60};

  const vantu::testing::TempFolder temp{"drivesync"};
  const fs::path root = temp.path();
  const fs::path local = root / "local";
  vantu::testing::ScopedEnv env;
  shell::testing::FakeApp fixture{.context = program_test_context()};
  std::shared_ptr<shell::FakeOpener> opener = std::make_shared<shell::FakeOpener>();
  std::weak_ptr<shell::AppCore> core;
  // For tests that give the service a store of their own; outlives the service.
  sync::MemoryCredentialStore memory_store;
  // False for sessions whose keyring cannot be reached: the test's own store stands in for it.
  bool uses_keyring = true;

  void SetUp() override {
    ApacheTest::SetUp();
    env.set("XDG_CONFIG_HOME", (root / "config").c_str());
    if (uses_keyring) {
      ASSERT_TRUE(keyring().remove());
    }
  }

  void TearDown() override {
    stop();
    if (!uses_keyring) return;
    const sync::Status removed = keyring().remove();
    EXPECT_TRUE(removed) << "the test's keyring entry stays behind: " << removed.error();
  }

  // The account of the fixture's server, synced to its folder "Sync"; the interval is long
  // enough that only wake messages start cycles during a test.
  sync::SyncConfig account() const {
    return sync::SyncConfig{.server_url = server().base_url,
                            .email = server().email,
                            .password = server().password,
                            .local_dir = local.string(),
                            .remote_base = "Sync",
                            .interval_ms = 3600000};
  }

  void write_config(const sync::SyncConfig& config) const {
    ASSERT_TRUE(sync::save_config(sync::config_path().value(), config, keyring()));
  }

  // The password the keyring holds now for the fixture's account; none when it holds no entry.
  std::optional<std::string> stored_password() const {
    auto stored = keyring().read(sync::credential_owner(server().base_url, server().email));
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : std::nullopt;
  }

  void write_local(const std::string& relative, const std::string& content) const {
    fs::create_directories((local / relative).parent_path());
    std::ofstream(local / relative, std::ios::binary) << content;
  }

  struct Start {
    bool spawn = true;
    sync::CredentialStore* store = nullptr;  // the desktop's store when null
  };

  // Builds the application as the start-up does: the service, then the tray and its items.
  void start(Start how) {
    sync::CredentialStore* store = how.store;
    fixture.build(
        shell::AppBuilder{}
            .manage<shell::Opener>(opener)
            .invoke_handler([](const shell::AppHandle& app, const shell::InvokeRequest& request,
                               shell::Responder responder) {
              return handle_sync_command(app, request, responder);
            })
            .setup([store](const shell::AppHandle& app) -> std::expected<void, std::string> {
              auto window = app.create_window(shell::testing::window_options("settings"));
              if (!window) return std::unexpected(window.error());
              auto service =
                  store ? DriveSync::create_with_credential_store(*store) : DriveSync::create();
              app.manage(service);
              return add_tray(app, *service);
            }));
    fixture.fake->run_until_idle();
    core = fixture.handle().core();
    auto listened = fixture.fake->invoke(fixture.local_call(
        "settings", "plugin:event|listen", Json{{"event", "sync:status"}, {"handler", 1}}));
    ASSERT_TRUE(listened.ok) << listened.value.dump();
    if (how.spawn) service()->spawn_ticker(fixture.handle());
  }
  void start() { start(Start{}); }

  static std::expected<void, std::string> add_tray(const shell::AppHandle& app,
                                                   const DriveSync& service) {
    const bool configured = service.is_configured();
    shell::TrayIconOptions options{
        .id = "main",
        .icon = shell::PngImage{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        .tooltip = "Vantu",
        .menu = {{
            {"sync-status", configured ? "Drive sync: idle" : "Drive sync: not set up", false},
            {"sync-now", "Sync now", configured},
            {"sync-pause", service.is_paused() ? "Resume sync" : "Pause sync", configured},
            {"sync-folder", "Open sync folder", configured},
        }}};
    auto tray = app.create_tray_icon(std::move(options));
    if (!tray) return std::unexpected(tray.error());
    auto status = shell::TrayMenuItemHandle::of(*tray, "sync-status");
    auto now = shell::TrayMenuItemHandle::of(*tray, "sync-now");
    auto pause = shell::TrayMenuItemHandle::of(*tray, "sync-pause");
    auto folder = shell::TrayMenuItemHandle::of(*tray, "sync-folder");
    if (!status || !now || !pause || !folder) return std::unexpected("tray item missing");
    // The handles do not keep the icon; the program registers it as state.
    app.manage(*tray);
    app.manage(std::make_shared<SyncMenuItems>(SyncMenuItems{*status, *now, *pause, *folder}));
    return {};
  }

  // Drops the application and runs its loop until the sync worker (and every task still holding
  // the application) has ended, so that nothing of this test runs on into the next.
  void stop() {
    if (!fixture.app) return;
    fixture.app.reset();
    EXPECT_TRUE(pump_until([&] { return core.expired(); }, std::chrono::seconds(120)))
        << "the sync worker did not end";
  }

  shell::AppHandle handle() const { return fixture.handle(); }
  std::shared_ptr<DriveSync> service() const { return handle().state<DriveSync>(); }

  // Runs the event loop until `done` holds; false when the deadline passes first.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = deadline) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      fixture.fake->run_until_idle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  InvokeResponse call(const std::string& command, Json args = Json::object()) {
    auto answers =
        fixture.fake->begin_invoke(fixture.local_call("settings", command, std::move(args)));
    EXPECT_TRUE(pump_until([&] { return answers->answered(); })) << command << " got no answer";
    if (!answers->answered()) return InvokeResponse{false, "no answer"};
    EXPECT_EQ(answers->answers.size(), 1u) << command;
    return answers->answers.front();
  }

  // Every "sync:status" payload the settings page received, in order.
  std::vector<Json> payloads() const {
    std::vector<Json> found;
    for (const auto& delivery : fixture.fake->window("settings")->delivered)
      if (delivery.event == "sync:status") found.push_back(delivery.payload);
    return found;
  }
  std::vector<Shown> shown() const {
    std::vector<Shown> found;
    for (const Json& payload : payloads())
      found.push_back(
          {payload.at("state").get<std::string>(), payload.at("message").get<std::string>()});
    return found;
  }
  // Waits until the page has received `count` statuses.
  std::vector<Shown> wait_shown(std::size_t count) {
    EXPECT_TRUE(pump_until([&] { return payloads().size() >= count; }))
        << "the page saw only " << ::testing::PrintToString(shown());
    return shown();
  }

  const shell::TrayMenuItem& tray_item(std::string_view id) const {
    return *fixture.fake->trays().front()->find_item(id);
  }
};

}  // namespace vantu::app::testing
