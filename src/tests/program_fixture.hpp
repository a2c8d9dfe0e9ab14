#pragma once

// The whole program on the fake platform: its real context, facilities, states, dispatcher and
// start-up hook, in temporary HOME and XDG folders of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.hpp"
#include "shell/fake/fake_backend.hpp"
#include "shell/fake/fake_facilities.hpp"
#include "shell/tests/fake_app.hpp"
#include "src/app.hpp"
#include "sync/file_io.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::app::testing {

inline constexpr const char* program_path = "/usr/bin/vantu-desktop";
inline constexpr const char* server_page = "https://vantu.example.test/mail";

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "config");
    env_.set("HOME", root_.c_str());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").c_str());
    env_.set("XDG_DATA_HOME", (root_ / "data").c_str());
  }
  void TearDown() override { stop(); }

  std::filesystem::path settings_file() const {
    return root_ / "config" / "app.vantu.client" / "settings.json";
  }
  void store_settings(const std::string& text) {
    std::filesystem::create_directories(settings_file().parent_path());
    ASSERT_TRUE(sync::write_file_atomic(settings_file(), text).has_value());
  }

  // Builds the program with `args` (the program path is put first) and runs its start-up hook.
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), program_path);
    auto built = app_builder(platform_.platform(), std::move(args))
                     .build(config::build_app_context(embedded_page_files()), platform_.backend);
    ASSERT_TRUE(built.has_value()) << built.error();
    app_.emplace(std::move(*built));
    fake().run_until_idle();
  }

  // Drops the program and runs its loop until nothing holds the application any more (the sync
  // worker ends once its service is gone), so that nothing runs on into the next test.
  void stop() {
    if (!app_) return;
    std::weak_ptr<shell::AppCore> core = app_->handle().core();
    app_.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!core.expired() && std::chrono::steady_clock::now() < end) {
      fake().run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(core.expired()) << "the application outlived its test";
    platform_ = shell::FakePlatform();
  }

  shell::AppHandle handle() const { return app_->handle(); }
  shell::FakeBackend& fake() const { return *platform_.backend; }
  std::shared_ptr<shell::FakeTrayIcon> tray() const {
    auto trays = fake().trays();
    return trays.empty() ? nullptr : trays.back();
  }

  shell::InvokeResponse local(std::string command, shell::Json args = shell::Json::object(),
                              std::string window = "main") {
    return fake().invoke(
        shell::FakePageCall{.window = std::move(window),
                            .page_url = std::string(shell::fake_local_origin) + "index.html",
                            .local_page = true,
                            .command = std::move(command),
                            .args = std::move(args)});
  }
  shell::InvokeResponse remote(std::string command, shell::Json args = shell::Json::object(),
                               std::string window = "main", std::string page = server_page) {
    return fake().invoke(shell::FakePageCall{.window = std::move(window),
                                             .page_url = std::move(page),
                                             .command = std::move(command),
                                             .args = std::move(args)});
  }

  shell::FakePlatform platform_;
  std::optional<shell::App> app_;
  const vantu::testing::TempFolder temp_{"vantu-program"};
  const std::filesystem::path root_ = temp_.path();

 private:
  vantu::testing::ScopedEnv env_;
};

inline shell::InvokeResponse resolved(shell::Json value) {
  return shell::InvokeResponse{true, std::move(value)};
}
inline shell::InvokeResponse rejected(std::string text) {
  return shell::InvokeResponse{false, std::move(text)};
}

}  // namespace vantu::app::testing
