#pragma once

// A local folder paired with the fixture's drive, for tests that run whole passes.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sync/sync_config.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/webdav_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync::testing {

// Everything a pass reported, as "kind path" lines and messages.
struct Recorder {
  std::vector<std::string> messages;
  std::vector<std::string> actions;
  std::function<void(std::string_view, std::string_view)> before;

  SyncProgress progress() {
    return SyncProgress{[this](std::string_view text) { messages.emplace_back(text); },
                        [this](std::string_view kind, std::string_view path) {
                          actions.push_back(std::string(kind) + " " + std::string(path));
                          if (before) before(kind, path);
                        }};
  }
};

// A local folder of its own paired with the remote folder "Sync" of the fixture's drive.
struct SyncFolderTest : WebDavServerTest {
  vantu::testing::TempFolder temp{"sync_folder"};
  // Not there yet: the first pass makes it.
  std::filesystem::path local = temp.path() / "local";
  SyncConfig config;

  void SetUp() override {
    WebDavServerTest::SetUp();
    if (HasFatalFailure()) return;
    config.server_url = server().base_url;
    config.email = server().email;
    config.password = server().password;
    config.local_dir = local.string();
    config.remote_base = "Sync";
  }

  void write_local(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories((local / relative).parent_path());
    std::ofstream(local / relative, std::ios::binary) << content;
  }
  std::optional<std::string> read_local(const std::string& relative) const {
    std::ifstream in(local / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_remote(const std::string& relative, const std::string& content) const {
    server().write_file("Sync/" + relative, content);
  }
  std::optional<std::string> read_remote(const std::string& relative) const {
    return server().read_file("Sync/" + relative);
  }
  bool remote_exists(const std::string& relative) const {
    return std::filesystem::exists(server().path_of("Sync/" + relative));
  }
  void remove_remote(const std::string& relative) const {
    std::filesystem::remove_all(server().path_of("Sync/" + relative));
  }

  // Runs a pass that must succeed and returns what it did.
  SyncSummary run(Recorder& recorder) {
    auto summary = sync_pass(config, recorder.progress());
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary.value_or(SyncSummary{});
  }
  std::vector<std::string> actions_of_next_pass() {
    Recorder recorder;
    run(recorder);
    return recorder.actions;
  }
};

}  // namespace vantu::sync::testing
