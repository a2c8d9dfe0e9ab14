/*
 * Tests drive the sync service through its commands, its tray items and the sequence of statuses
 * it shows, then wait for a given count of shown statuses. Most tests write the configuration and
 * local files before `start`, since the service reads the saved configuration when it starts; with
 * `.spawn = false` no ticker cycle runs until the test spawns one. Parameterised cases cover
 * passes that cannot begin. Two fixtures run only in sessions prepared through environment
 * variables, because they lock the keyring or need a Secret Service that never answers. A death
 * test checks that the ticker is spawned only once.
 */
#include "src/drivesync/sync_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "src/drivesync/tests/drive_sync_fixture.hpp"
#include "sync/folder_lock.hpp"

namespace vantu::app::testing {
namespace {

// Statuses from a pass's steps, each a state and a message: a pass with one change shows
// applying_one, and a pass with nothing to do shows up_to_date.
const Shown up_to_date{"syncing", "Up to date"};
const Shown applying_one{"syncing", "Applying 1 change(s)…"};

// Closing status of a pass with its upload and download counts: idle(1, 0) gives "Idle — ↑1 ↓0",
// which the tray also shows after a.txt is uploaded.
Shown idle(int up, int down) {
  return {"idle", "Idle — ↑" + std::to_string(up) + " ↓" + std::to_string(down)};
}

using SyncWorkerTest = DriveSyncTest;

// Without a configuration the state holds defaults: empty strings, a 30000 ms interval, zero
// limits and an "off" status. sync_now is refused rather than queued.
TEST_F(SyncWorkerTest, StartWithoutConfigurationIsNotSetUp) {
  start();
  EXPECT_FALSE(service()->is_configured());
  EXPECT_FALSE(service()->is_paused());
  EXPECT_EQ(call("sync_get_state"),
            (InvokeResponse{true, Json::parse(R"({"configured":false,"serverUrl":"","email":"",
              "localDir":"","remoteBase":"","intervalMs":30000,"excludes":[],"uploadLimitKbps":0,
              "downloadLimitKbps":0,"paused":false,"conflicts":0,"status":{"state":"off",
              "message":"Not set up","lastSyncMs":null,"summary":null}})")}));
  EXPECT_EQ(call("sync_now"), (InvokeResponse{false, "sync is not set up"}));
}

TEST_F(SyncWorkerTest, StartWhilePausedShowsPausedAndRunsNoPass) {
  sync::SyncConfig config = account();
  config.paused = true;
  write_config(config);
  write_local("a.txt", "local");
  // Without a spawned ticker the status can be read before any cycle runs.
  start({.spawn = false});
  EXPECT_TRUE(service()->is_configured());
  EXPECT_TRUE(service()->is_paused());
  EXPECT_EQ(service()->status().write_json(),
            Json::parse(R"({"state":"paused","message":"Paused","lastSyncMs":null,
              "summary":null})"));

  // The ticker's first cycle only republishes Paused, so a.txt is never uploaded.
  service()->spawn_ticker(handle());
  EXPECT_EQ(wait_shown(1), Seen{paused});
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Paused");
  EXPECT_EQ(tray_item("sync-pause").text, "Resume sync");
  // While paused, the now, pause and folder items stay clickable, and the status item stays
  // disabled.
  for (const char* id : {"sync-now", "sync-pause", "sync-folder"})
    EXPECT_TRUE(tray_item(id).enabled) << id;
  EXPECT_FALSE(tray_item("sync-status").enabled);
  EXPECT_EQ(server().read_file("Sync/a.txt"), std::nullopt);
}

TEST_F(SyncWorkerTest, StartWithConfigurationRunsAFirstPass) {
  write_config(account());
  write_local("a.txt", "local");
  start({.spawn = false});
  EXPECT_FALSE(service()->is_paused());
  EXPECT_EQ(service()->status().write_json(),
            Json::parse(R"({"state":"idle","message":"Idle","lastSyncMs":null,"summary":null})"));

  // A cycle shows four statuses, ending with idle(1, 0) for the single upload of a.txt.
  service()->spawn_ticker(handle());
  // The pass's closing progress text "Idle" never replaces the message.
  EXPECT_EQ(wait_shown(4), (Seen{syncing, scanning, applying_one, idle(1, 0)}));
  const Json last = payloads().back();
  EXPECT_TRUE(last.at("lastSyncMs").is_number_unsigned());
  // This is a lower bound that a millisecond wall-clock time passes, so a zero or a small counter
  // fails.
  EXPECT_GT(last.at("lastSyncMs").get<std::uint64_t>(), 1600000000000u);
  EXPECT_EQ(last.at("summary"), Json::parse(R"({"uploaded":1,"downloaded":0,"deletedLocal":0,
              "deletedRemote":0,"mkdirLocal":0,"mkdirRemote":0,"conflicts":0,"conflictCopies":[],
              "errors":0})"));
  EXPECT_EQ(server().read_file("Sync/a.txt"), "local");
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Idle — ↑1 ↓0");
  EXPECT_EQ(tray_item("sync-pause").text, "Pause sync");
}

// With the wrong password, the server answers 401 to the first MKCOL of the base folder. The pass
// stops there, so lastSyncMs stays null.
TEST_F(SyncWorkerTest, FailingPassShowsItsError) {
  sync::SyncConfig config = account();
  config.password = "not the password";
  write_config(config);
  start();
  EXPECT_EQ(wait_shown(2), (Seen{syncing, {"error", "Error: MKCOL base: 401"}}));
  EXPECT_EQ(payloads().back().at("lastSyncMs"), nullptr);
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Error: MKCOL base: 401");
}

// One case of a pass that cannot start: its name for the test name, a step that spoils the config
// or the store, and the error text the status must show.
struct PassCannotStart {
  const char* name;
  bool memory_store;  // a store that cannot be reached instead of the keyring
  void (*prepare)(sync::SyncConfig& config, sync::MemoryCredentialStore& store);
  std::string error;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const PassCannotStart& c, std::ostream* out) {
  *out << c.name;
}

struct PassCannotStartTest : DriveSyncTest, ::testing::WithParamInterface<PassCannotStart> {};

// Instead of a pass with an empty password or a folder it cannot use, the reason is shown.
TEST_P(PassCannotStartTest, ShowsWhy) {
  const PassCannotStart& c = GetParam();
  sync::SyncConfig config = account();
  write_local("a.txt", "local");
  c.prepare(config, memory_store);
  if (c.memory_store) {
    // The store's failure is cleared while the config is saved, so the save succeeds, and then
    // restored, so only the service's read during the pass fails.
    const std::optional<std::string> failure = std::exchange(memory_store.failure, std::nullopt);
    ASSERT_TRUE(sync::save_config(sync::config_path().value(), config, memory_store));
    memory_store.failure = failure;
    start({.store = &memory_store});
  } else {
    write_config(config);
    start();
  }
  EXPECT_EQ(wait_shown(2), (Seen{syncing, {"error", c.error}}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), std::nullopt);
}

// The last lambda turns each case's name into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassCannotStartTest,
    ::testing::Values(
        PassCannotStart{
            "StoreWithoutTheEntry", false,
            [](sync::SyncConfig& config, sync::MemoryCredentialStore&) { config.password.clear(); },
            "Error: the password store holds no Drive sync password; set up sync again"},
        PassCannotStart{"StoreUnreachable", true,
                        [](sync::SyncConfig&, sync::MemoryCredentialStore& store) {
                          store.failure = "the password store did not answer within 10 seconds";
                        },
                        "Error: the password store did not answer within 10 seconds"},
        PassCannotStart{"FolderThatCannotBeCreated", false,
                        [](sync::SyncConfig& config, sync::MemoryCredentialStore&) {
                          // The parent folder under /proc does not exist, so creating the folder
                          // fails with ENOENT. The expected text carries the OS message and its
                          // code.
                          config.local_dir = "/proc/nope/Drive";
                        },
                        "Error: the local folder /proc/nope/Drive cannot be created: No such file "
                        "or directory (os error 2)"}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs only in a session of its own (ctest drivesync_locked_keyring): it locks the keyring.
struct LockedKeyringTest : DriveSyncTest {
  // The test is skipped before the base SetUp, so a skipped test builds no fixture.
  void SetUp() override {
    const char* lock = std::getenv("VANTU_TEST_LOCK_KEYRING");
    if (!lock || std::string_view(lock) != "1")
      GTEST_SKIP() << "locks the keyring: run through ctest -R drivesync_locked_keyring";
    DriveSyncTest::SetUp();
  }
};

// The pass reads the password from the locked keyring and shows the store's own message instead of
// uploading.
TEST_F(LockedKeyringTest, PassShowsTheStoresOwnError) {
  write_config(account());
  write_local("a.txt", "local");
  // Locks the default collection through the Secret Service Lock method over D-Bus. std::system
  // gives 0 only when gdbus succeeded.
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null"),
            0);
  start();
  EXPECT_EQ(
      wait_shown(2),
      (Seen{syncing,
            {"error",
             "Error: the password store is locked; unlock the default keyring and try again"}}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), std::nullopt);
}

// A locked keyring stops no change that leaves the password as it is.
TEST_F(LockedKeyringTest, PauseAndOptionsNeedNoPasswordStore) {
  // Where the password is does not matter: the keyring may be locked already by another test.
  ASSERT_TRUE(sync::save_config(sync::config_path().value(), account(), memory_store));
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null"),
            0);
  // No ticker runs, so no cycle asks the locked keyring. Each command below must succeed on its
  // own.
  start({.spawn = false});
  auto pausing = call("sync_set_paused", Json{{"paused", true}});
  ASSERT_TRUE(pausing.ok) << pausing.value.dump();
  EXPECT_EQ(pausing.value.at("paused"), true);
  auto options = call("sync_set_options", Json{{"uploadLimitKbps", 5}});
  ASSERT_TRUE(options.ok) << options.value.dump();
  auto resumed = call("sync_set_paused", Json{{"paused", false}});
  ASSERT_TRUE(resumed.ok) << resumed.value.dump();
  // An empty store still loads paused and the limits, because these come from the config file and
  // not from the password store.
  sync::MemoryCredentialStore empty;
  auto saved = sync::load_config(sync::config_path().value(), empty);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->paused);
  // A limit in kbps is saved as bytes per second: 5 × 1024 = 5120.
  EXPECT_EQ(saved->upload_limit_bps, 5u * 1024);
  // With no ticker, only the commands publish: the pause shows paused, and the resume shows
  // "Resuming…".
  EXPECT_EQ(shown(), (Seen{paused, {"idle", "Resuming…"}}));
}

// Runs only in a session whose Secret Service never answers (ctest
// drivesync_silent_secret_service).
struct SilentSecretServiceTest : DriveSyncTest {
  // A 300 ms timeout makes the expected error read "0.3 seconds".
  sync::SecretServiceStore silent{std::chrono::milliseconds(300)};
  void SetUp() override {
    const char* silent_session = std::getenv("VANTU_TEST_SILENT_SECRET_SERVICE");
    if (!silent_session || std::string_view(silent_session) != "1")
      GTEST_SKIP() << "needs the silent fake: run through ctest -R drivesync_silent_secret_service";
    // The keyring is turned off for this fixture before the base set-up runs.
    uses_keyring = false;
    DriveSyncTest::SetUp();
  }
};

TEST_F(SilentSecretServiceTest, PassShowsThatTheStoreDidNotAnswer) {
  // config.json as a set-up leaves it; the password went to a store that is now out of reach.
  ASSERT_TRUE(sync::save_config(sync::config_path().value(), account(), memory_store));
  write_local("a.txt", "local");
  // The pass asks the silent store, which times out after 0.3 seconds. The pass then shows that
  // error and uploads nothing.
  start({.store = &silent});
  EXPECT_EQ(
      wait_shown(2),
      (Seen{syncing, {"error", "Error: the password store did not answer within 0.3 seconds"}}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), std::nullopt);
}

// Start-up, pause and options run on the event loop: none of them may call the password store,
// which here never answers. The worker's cycle asks it on its own thread.
TEST_F(SilentSecretServiceTest, NoCallOfThePasswordStoreRunsOnTheEventLoop) {
  ASSERT_TRUE(sync::save_config(sync::config_path().value(), account(), memory_store));
  // Wraps the silent store to count its calls and the threads they come from.
  WatchedStore watched(silent);
  start({.store = &watched});
  // The commands run only after the worker's cycle has asked the store at least once.
  EXPECT_TRUE(pump_until([&] { return watched.calls() >= 1; }));
  for (const auto& [command, args] : std::initializer_list<std::pair<const char*, Json>>{
           {"sync_set_paused", Json{{"paused", true}}},
           {"sync_set_options", Json{{"downloadLimitKbps", 7}, {"excludes", {"*.tmp"}}}},
           {"sync_set_paused", Json{{"paused", false}}},
       }) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
  }
  // The test thread runs the event loop, so any store call made by a command would be counted
  // here.
  EXPECT_EQ(watched.calls_on(std::this_thread::get_id()), 0u);
  auto saved = sync::load_config(sync::config_path().value(), memory_store);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->download_limit_bps, 7u * 1024);
  EXPECT_FALSE(saved->paused);
  // The worker thread may still be calling into `watched`.
  stop();  // before `watched` goes
}

TEST_F(SyncWorkerTest, SyncNowWhilePausedRunsOnePassThenShowsPausedAgain) {
  sync::SyncConfig config = account();
  config.paused = true;
  write_config(config);
  write_local("a.txt", "local");
  start();
  EXPECT_EQ(wait_shown(1), Seen{paused});

  EXPECT_EQ(call("sync_now"), (InvokeResponse{true, nullptr}));
  // Six statuses: the start's paused, one full pass, then paused again once the pass is done.
  EXPECT_EQ(wait_shown(6), (Seen{paused, syncing, scanning, applying_one, idle(1, 0), paused}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), "local");
  const Json after_pass = payloads().back();
  EXPECT_TRUE(after_pass.at("lastSyncMs").is_number());
  EXPECT_EQ(after_pass.at("summary").at("uploaded"), 1);
  EXPECT_EQ(tray_item("sync-pause").text, "Resume sync");
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Paused");

  // A cycle without a request runs no pass while paused.
  write_local("b.txt", "later");
  // The option change wakes one cycle, which shows paused and runs no pass. The one-hour interval
  // keeps a timed cycle from adding more statuses.
  ASSERT_TRUE(call("sync_set_options", Json{{"intervalMs", 3600000}}).ok);
  EXPECT_EQ(wait_shown(7).back(), paused);
  EXPECT_EQ(server().read_file("Sync/b.txt"), std::nullopt);

  // A later set-up keeps what the last pass published.
  ASSERT_TRUE(call("sync_set_config", Json{{"serverUrl", server().base_url},
                                           {"email", server().email},
                                           {"localDir", local.string()},
                                           {"remoteBase", "Sync"}})
                  .ok);
  // The eighth published status is the set-up's Connected, which carries over the last pass's time
  // and summary.
  const Json connected = payloads().at(7);
  EXPECT_EQ(connected.at("message"), "Connected");
  EXPECT_EQ(connected.at("lastSyncMs"), after_pass.at("lastSyncMs"));
  EXPECT_EQ(connected.at("summary"), after_pass.at("summary"));
  // The cycle the set-up woke shows that it is still paused.
  EXPECT_EQ(wait_shown(9).back(), paused);
  // The set-up left the saved paused flag as it was.
  EXPECT_TRUE(sync::load_config(sync::config_path().value(), keyring())->paused);
}

TEST_F(SyncWorkerTest, WakeMessagesDuringAPassCauseExactlyOneMoreCycle) {
  write_config(account());
  // Holding the folder lock blocks the first pass after it announces its scan, so the sync_now
  // calls arrive during that pass.
  std::optional<sync::FolderLock> hold(std::in_place, local);
  start();
  // The pass announces its scan, then waits for the folder.
  EXPECT_EQ(wait_shown(2), (Seen{syncing, scanning}));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(call("sync_now"), (InvokeResponse{true, nullptr}));
  hold.reset();
  // The three wake messages cause a single second cycle. Both passes find nothing to do.
  EXPECT_EQ(wait_shown(8), (Seen{syncing, scanning, up_to_date, idle(0, 0), syncing, scanning,
                                 up_to_date, idle(0, 0)}));

  // The worker now waits for the interval: the next status is the pause's, then its cycle's.
  ASSERT_TRUE(call("sync_set_paused", Json{{"paused", true}}).ok);
  const Seen seen = wait_shown(10);
  // Only the pause command's status and the status of the cycle it woke follow, which shows that
  // no queued wake is left over.
  EXPECT_EQ(Seen(seen.begin() + 8, seen.end()), (Seen{paused, paused}));
}

TEST_F(SyncWorkerTest, ChangeDuringAPassSilencesTheRestOfThatCycle) {
  write_config(account());
  write_local("a.txt", "local");
  std::optional<sync::FolderLock> hold(std::in_place, local);
  start();
  EXPECT_EQ(wait_shown(2), (Seen{syncing, scanning}));
  // The option change during the held pass silences that pass's remaining statuses and wakes a
  // second cycle.
  ASSERT_TRUE(call("sync_set_options", Json{{"excludes", Json::array({"*.tmp"})}}).ok);
  hold.reset();
  // The first pass still uploads, silently; the cycle the change woke finds nothing to do.
  EXPECT_EQ(wait_shown(6), (Seen{syncing, scanning, syncing, scanning, up_to_date, idle(0, 0)}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), "local");
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Idle — ↑0 ↓0");
}

TEST_F(SyncWorkerTest, ConfigurationDeletedByHandIsNotSetUpAtTheNextCycle) {
  sync::SyncConfig config = account();
  config.paused = true;
  write_config(config);
  start();
  EXPECT_EQ(wait_shown(1), Seen{paused});
  // Removing the file by hand is noticed only at the next cycle, which sync_now wakes.
  fs::remove(sync::config_path().value());
  ASSERT_EQ(call("sync_now"), (InvokeResponse{true, nullptr}));
  EXPECT_TRUE(pump_until([&] { return !service()->is_configured(); }));
  EXPECT_EQ(call("sync_now"), (InvokeResponse{false, "sync is not set up"}));
  EXPECT_EQ(call("sync_get_activity"), (InvokeResponse{false, "sync is not set up"}));
  const Json state = call("sync_get_state").value;
  EXPECT_EQ(state.at("configured"), false);
  // The last status, Paused, is kept even though the service is no longer configured.
  EXPECT_EQ(state.at("status").at("message"), "Paused");
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Paused");
}

TEST_F(SyncWorkerTest, SetUpWakesTheWorkerForAFirstPass) {
  start();
  write_local("a.txt", "local");
  // Set-up on a service that started without a configuration shows Connected, then wakes a first
  // pass that uploads a.txt.
  auto answer = call("sync_set_config", Json{{"serverUrl", server().base_url},
                                             {"email", server().email},
                                             {"password", server().password},
                                             {"localDir", local.string()},
                                             {"remoteBase", "Sync"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(wait_shown(5),
            (Seen{{"idle", "Connected"}, syncing, scanning, applying_one, idle(1, 0)}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), "local");
}

TEST(SyncWorkerDeathTest, SpawningTheTickerTwiceIsFatal) {
  // The threadsafe style re-runs the binary for the death statement, so the threads the service
  // spawns exist only in the child. The message is matched as a regex.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        shell::testing::FakeApp fixture;
        fixture.build(shell::AppBuilder{});
        sync::MemoryCredentialStore store;
        auto service = DriveSync::create_with_credential_store(store);
        service->spawn_ticker(fixture.handle());
        service->spawn_ticker(fixture.handle());
      },
      "spawn_ticker called exactly once");
}

}  // namespace
}  // namespace vantu::app::testing
