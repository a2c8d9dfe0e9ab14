// Commands that come while a pass runs: Stop syncing ends it before answering, Pause and Resume
// let it finish and keep its counts on show.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "src/drivesync/tests/drive_sync_fixture.hpp"
#include "sync/folder_lock.hpp"

namespace vantu::app::testing {
namespace {

constexpr int remote_files = 20;

// Every item below `folder` (state folder included) with its size and modification time: what a
// later write would change.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto time = fs::last_write_time(entry.path()).time_since_epoch().count();
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    items.push_back(fs::relative(entry.path(), folder).string() + " " + std::to_string(size) + " " +
                    std::to_string(time));
  }
  std::ranges::sort(items);
  return items;
}

int downloaded_files(const fs::path& folder) {
  int count = 0;
  for (int i = 0; i < remote_files; ++i)
    count += fs::exists(folder / ("f" + std::to_string(i) + ".txt")) ? 1 : 0;
  return count;
}

struct StopDuringAPassTest : DriveSyncTest {
  std::optional<sync::FolderLock> hold;
  std::shared_ptr<shell::FakeCallAnswers> stop_answer;

  // Starts a pass that has files to download and holds it at the folder lock; then sends Stop
  // syncing, which waits for that pass.
  void begin_stop() {
    for (int i = 0; i < remote_files; ++i)
      server().write_file("Sync/f" + std::to_string(i) + ".txt", std::string(4096, 'x'));
    write_config(account());
    hold.emplace(local);
    start();
    ASSERT_EQ(wait_shown(2), (Seen{syncing, scanning}));
    stop_answer = fixture.fake->begin_invoke(fixture.local_call("settings", "sync_disconnect"));
    // The configuration is gone, so the pass is asked to stop.
    ASSERT_TRUE(pump_until([&] { return !service()->is_configured(); }));
  }

  // Lets the pass go on and waits for the answer.
  void finish_stop() {
    hold.reset();
    ASSERT_TRUE(pump_until([&] { return stop_answer->answered(); }));
    ASSERT_TRUE(stop_answer->answers.front().ok) << stop_answer->answers.front().value.dump();
  }

  void stop_while_the_pass_runs() {
    begin_stop();
    finish_stop();
  }
};

TEST_F(StopDuringAPassTest, NothingIsWrittenAfterItsAnswer) {
  begin_stop();
  // While Stop waits for the pass, the event loop's commands still answer at once.
  EXPECT_FALSE(stop_answer->answered());
  EXPECT_EQ(call("sync_set_paused", Json{{"paused", true}}),
            (InvokeResponse{false, "sync is not set up"}));
  finish_stop();
  EXPECT_EQ(stop_answer->answers.front().value.at("status").at("message"), "Not set up");
  EXPECT_FALSE(service()->pass_running());
  const auto at_answer = tree(local);
  const std::size_t shown_at_answer = payloads().size();

  // Once the worker has ended, everything it would still write has been written.
  stop();
  EXPECT_EQ(tree(local), at_answer);
  EXPECT_EQ(payloads().size(), shown_at_answer);
  EXPECT_EQ(shown().back(), (Shown{"off", "Not set up"}));
  EXPECT_FALSE(fs::exists(sync::config_path().value()));
}

// Needs the pass library to honour SyncProgress::cancelled.
TEST_F(StopDuringAPassTest, CutsTheRunningPassShort) {
  stop_while_the_pass_runs();
  EXPECT_LT(downloaded_files(local), remote_files);
  EXPECT_EQ(shown(), (Seen{syncing, scanning, {"off", "Not set up"}}));
}

struct PauseCase {
  const char* name;
  bool start_paused;  // then the pass is one asked for with sync_now
  bool pause;         // the command sent while the pass runs
  Seen seen;
};

void PrintTo(const PauseCase& c, std::ostream* out) {
  *out << c.name;
}

const Shown fetched_three{"idle", "Idle — ↑0 ↓3"};

struct PauseDuringAPassTest : DriveSyncTest, ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseDuringAPassTest, PassFinishesAndShowsItsCounts) {
  const PauseCase& c = GetParam();
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    server().write_file(std::string("Sync/") + name, "remote");
  sync::SyncConfig config = account();
  config.paused = c.start_paused;
  write_config(config);
  std::optional<sync::FolderLock> hold(std::in_place, local);
  start();
  if (c.start_paused) {
    ASSERT_EQ(wait_shown(1), Seen{paused});
    ASSERT_TRUE(call("sync_now").ok);
  }
  ASSERT_TRUE(pump_until([&] { return shown().size() >= 2 && shown().back() == scanning; }));
  ASSERT_TRUE(call("sync_set_paused", Json{{"paused", c.pause}}).ok);
  hold.reset();

  EXPECT_EQ(wait_shown(c.seen.size()), c.seen);
  EXPECT_TRUE(pump_until([&] { return !service()->pass_running(); }));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_TRUE(fs::exists(local / name)) << name;
  const Json last = payloads().back();
  EXPECT_EQ(last.at("summary").at("downloaded"), 3);
  EXPECT_TRUE(last.at("lastSyncMs").is_number());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseDuringAPassTest,
    ::testing::Values(
        // The pause's wake runs one more cycle, which only shows "Paused" again.
        PauseCase{"Pause", false, true,
                  Seen{syncing, scanning, paused, fetched_three, paused, paused}},
        // The running pass already syncs: the resume wakes no second pass to show ↑0 ↓0.
        PauseCase{"Resume", true, false,
                  Seen{paused, syncing, scanning, {"idle", "Resuming…"}, fetched_three}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vantu::app::testing
