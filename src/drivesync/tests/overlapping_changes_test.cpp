// Configuration changes that overlap: with the worker's reload of "config.json" and with a
// set-up whose credential test is still running.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "src/drivesync/tests/drive_sync_fixture.hpp"
#include "src/drivesync/tests/held_answer_server.hpp"

namespace vantu::app::testing {
namespace {

// A password store in memory whose reads can be held at a gate, so that the worker stops inside
// its reload, after reading "config.json" and before storing what it read. It keeps one entry,
// whoever it is for.
class GatedStore : public sync::CredentialStore {
 public:
  sync::Result<std::optional<std::string>> read(const sync::CredentialOwner&) override {
    std::unique_lock lock(mutex_);
    if (closed_) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !closed_; });
      waiting_ = false;
    }
    return password_;
  }
  sync::Status write(const sync::CredentialOwner&, std::string_view password) override {
    std::lock_guard lock(mutex_);
    password_ = std::string(password);
    return {};
  }
  sync::Status remove() override {
    std::lock_guard lock(mutex_);
    password_.reset();
    return {};
  }

  void close_gate() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  bool reader_waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> password_;
  bool closed_ = false;
  bool waiting_ = false;
};

struct OverlappingChangesTest : DriveSyncTest {
  GatedStore store;  // outlives the service, which the fixture ends in TearDown
};

TEST_F(OverlappingChangesTest, PauseDuringTheWorkersReloadWins) {
  ASSERT_TRUE(sync::save_config(sync::config_path().value(), account(), store));
  write_local("a.txt", "local");
  start({.spawn = false, .store = &store});
  store.close_gate();
  service()->spawn_ticker(handle());
  ASSERT_TRUE(pump_until([&] { return store.reader_waiting(); }));

  // The worker holds the unpaused configuration it read; the pause is stored meanwhile.
  ASSERT_TRUE(call("sync_set_paused", Json{{"paused", true}}).ok);
  store.open_gate();
  // The command shows the pause, and so does the worker's second reload. The command's wake came
  // during that cycle, so one more cycle follows and shows it a third time: only then is the
  // worker done, and nothing it showed may be anything else.
  EXPECT_EQ(wait_shown(3), Seen(3, paused));
  EXPECT_TRUE(service()->is_paused());
  EXPECT_EQ(server().read_file("Sync/a.txt"), std::nullopt);
}

TEST_F(OverlappingChangesTest, OptionsChangedDuringASetUpsCredentialTestAreKept) {
  write_config(account());
  start({.spawn = false});
  HeldAnswerServer held;
  auto set_up = fixture.fake->begin_invoke(fixture.local_call("settings", "sync_set_config",
                                                              Json{{"serverUrl", held.base_url()},
                                                                   {"email", "bob@example.test"},
                                                                   {"password", "other password"},
                                                                   {"localDir", local.string()}}));
  ASSERT_TRUE(pump_until([&] { return held.holding(); }));

  ASSERT_TRUE(call("sync_set_options", Json{{"excludes", {"*.tmp"}}, {"uploadLimitKbps", 8}}).ok);
  ASSERT_TRUE(call("sync_set_paused", Json{{"paused", true}}).ok);
  EXPECT_FALSE(set_up->answered());
  held.release();
  ASSERT_TRUE(pump_until([&] { return set_up->answered(); }));

  const InvokeResponse answer = set_up->answers.front();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.at("serverUrl"), held.base_url());
  EXPECT_EQ(answer.value.at("email"), "bob@example.test");
  EXPECT_EQ(answer.value.at("excludes"), Json({"*.tmp"}));
  EXPECT_EQ(answer.value.at("uploadLimitKbps"), 8);
  EXPECT_EQ(answer.value.at("paused"), true);
  auto saved = sync::load_config(sync::config_path().value(), keyring());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, service()->config());
  EXPECT_EQ(saved->excludes, std::vector<std::string>{"*.tmp"});
  EXPECT_EQ(saved->upload_limit_bps, 8192u);
  EXPECT_TRUE(saved->paused);
  EXPECT_EQ(saved->password, "other password");
}

}  // namespace
}  // namespace vantu::app::testing
