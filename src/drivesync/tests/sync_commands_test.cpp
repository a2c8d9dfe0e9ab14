/*
 * Drives the sync service's commands through the fixture's fake shell, mostly with the worker not
 * spawned, and checks each answer together with its effects: config.json on disk, the stored
 * password, published status payloads and tray items. Set-up is checked for trimming and
 * normalising its arguments, for refusing bad input before it stores anything, and for sending a
 * stored password only to the server and account it was saved with. Other tests cover how options
 * are cleaned and converted, pause, activity limits, conflict words and resolution, and a
 * disconnect that either completes or leaves everything as it was.
 */
#include <gtest/gtest.h>

#include <limits>

#include "src/drivesync/sync_resolution.hpp"
#include "src/drivesync/tests/drive_sync_fixture.hpp"
#include "src/tests/scripted_http_server.hpp"
#include "sync/file_io.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_pass.hpp"

namespace vantu::app::testing {
namespace {

using SyncCommandsTest = DriveSyncTest;

// The answer of a refused command: not ok, with the error text as a JSON string for its value.
InvokeResponse rejected(std::string text) {
  return InvokeResponse{false, Json(std::move(text))};
}

// Arguments for a complete, valid set-up of the test server's account into the given folder with
// remote base "Sync"; tests change or erase one key of it to build a bad case.
Json setup_args(const sync::testing::ApacheServer& server, const fs::path& local) {
  return Json{{"serverUrl", server.base_url},
              {"email", server.email},
              {"password", server.password},
              {"localDir", local.string()},
              {"remoteBase", "Sync"}};
}

TEST_F(SyncCommandsTest, WithoutConfigurationCommandsSayNotSetUp) {
  start({.spawn = false});
  struct Case {
    const char* command;
    Json args;
  };
  // Every argument set here is valid, so each refusal must come from the missing configuration and
  // not from argument parsing.
  const Case cases[] = {
      {"sync_now", Json::object()},
      {"sync_set_paused", Json{{"paused", true}}},
      {"sync_set_options", Json{{"intervalMs", 1000}}},
      {"sync_get_activity", Json{{"limit", 3}}},
      {"sync_list_conflicts", Json::object()},
      {"sync_resolve_conflict", Json{{"path", "a.txt"}, {"resolution", "local"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(c.command, c.args), rejected("sync is not set up")) << c.command;
  // The resolution word is checked before anything else.
  EXPECT_EQ(call("sync_resolve_conflict", Json{{"path", "a.txt"}, {"resolution", " Sideways "}}),
            rejected("unknown resolution  Sideways "));
  // Opening the folder is not refused without a set-up: it answers ok with null and opens nothing.
  EXPECT_EQ(call("sync_open_folder"), (InvokeResponse{true, nullptr}));
  EXPECT_TRUE(opener->opened_paths().empty());
  // Refused commands leave no config.json behind and publish no status.
  EXPECT_FALSE(fs::exists(sync::config_path().value()));
  EXPECT_TRUE(payloads().empty());
}

TEST_F(SyncCommandsTest, OtherCommandNamesAreNotHandled) {
  start({.spawn = false});
  EXPECT_EQ(call("desktop_ping"), rejected("Command desktop_ping not found"));
}

TEST_F(SyncCommandsTest, SetUpRefusesIncompleteOrWrongAccountsAndChangesNothing) {
  start({.spawn = false});
  const Json good = setup_args(server(), local);
  struct Case {
    const char* key;
    Json value;  // null removes the key
    std::string error;
  };
  // Blank-only server, email or folder share one message, so trimming comes before the emptiness
  // check. A missing or empty password has its own message, because no configuration is stored
  // that could supply one. A wrong password reaches the server and fails there. A missing email or
  // a wrongly typed folder fails in argument parsing.
  const Case cases[] = {
      {"serverUrl", "   ", "server, email and local folder are required"},
      {"email", " \t", "server, email and local folder are required"},
      {"localDir", "", "server, email and local folder are required"},
      {"password", nullptr, "password is required"},
      {"password", "", "password is required"},
      {"password", "wrong", "authentication failed (bad email or password)"},
      {"email", nullptr,
       "invalid args `email` for command `sync_set_config`: command sync_set_config missing "
       "required key email"},
      {"localDir", 7,
       "invalid args `localDir` for command `sync_set_config`: invalid type: integer `7`, "
       "expected a string"},
  };
  // Each case starts from the good arguments, so exactly one key is wrong at a time; a null value
  // erases the key instead of setting it to null.
  for (const Case& c : cases) {
    Json args = good;
    if (c.value.is_null()) {
      args.erase(c.key);
    } else {
      args[c.key] = c.value;
    }
    EXPECT_EQ(call("sync_set_config", args), rejected(c.error)) << c.key << " " << c.value;
  }
  // After all the refusals nothing is configured, saved, stored or shown.
  EXPECT_FALSE(service()->is_configured());
  EXPECT_FALSE(fs::exists(sync::config_path().value()));
  EXPECT_EQ(stored_password(), std::nullopt);
  EXPECT_EQ(service()->status().write_json(), SyncStatus::not_set_up().write_json());
  EXPECT_TRUE(payloads().empty());
}

TEST_F(SyncCommandsTest, SetUpKeepsOptionsAndPauseAndReusesTheStoredPassword) {
  sync::SyncConfig stored = account();
  stored.paused = true;
  stored.interval_ms = 60000;
  stored.excludes = {"*.bak"};
  stored.upload_limit_bps = 1500;
  stored.download_limit_bps = 4096;
  write_config(stored);
  // HOME points inside the test root, so "~/" in the folder expands to a folder the test owns.
  env.set("HOME", (root / "home").c_str());
  start({.spawn = false});

  // Every text argument carries blanks around it. The null password is filled from the store
  // because, once the blanks and the trailing slash are dropped, server and email match the saved
  // configuration.
  auto answer = call("sync_set_config", Json{{"serverUrl", "  " + server().base_url + "/ "},
                                             {"email", " " + server().email + "\u2003"},
                                             {"password", nullptr},
                                             {"localDir", " ~/drive//here/.. "},
                                             {"remoteBase", " Other "}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // " ~/drive//here/.. " is trimmed, "~" becomes HOME and the path is normalised: "drive//here/.."
  // turns into "drive/", trailing slash kept.
  const std::string absolute = (root / "home" / "drive/").string();
  // The stored options come through unchanged. The limits are shown divided by 1024 and rounded
  // down: 1500 bytes/s gives 1 and 4096 gives 4. The status turns idle with "Connected", and the
  // pause stays on.
  Json expected = {{"configured", true},
                   {"serverUrl", server().base_url},
                   {"email", server().email},
                   {"localDir", absolute},
                   {"remoteBase", "Other"},
                   {"intervalMs", 60000},
                   {"excludes", {"*.bak"}},
                   {"uploadLimitKbps", 1},
                   {"downloadLimitKbps", 4},
                   {"paused", true},
                   {"conflicts", 0},
                   {"status", Json::parse(R"({"state":"idle","message":"Connected",
                      "lastSyncMs":null,"summary":null})")}};
  EXPECT_EQ(answer.value, expected);
  EXPECT_EQ(shown(), (std::vector<Shown>{{"idle", "Connected"}}));

  // The saved configuration is the stored one with only the four account fields replaced, so
  // interval, excludes, limits and pause survive a set-up.
  sync::SyncConfig saved = stored;
  saved.server_url = server().base_url;
  saved.email = server().email;
  saved.local_dir = absolute;
  saved.remote_base = "Other";
  EXPECT_EQ(sync::load_config(sync::config_path().value(), keyring()), saved);
  EXPECT_EQ(service()->config(), saved);

  // A given password is used as it is, blanks and all, and not replaced by the stored one.
  Json blanks = setup_args(server(), local);
  blanks["password"] = "   ";
  EXPECT_EQ(call("sync_set_config", blanks),
            rejected("authentication failed (bad email or password)"));
  // The refused set-up changes neither the loaded configuration nor the stored password.
  EXPECT_EQ(service()->config(), saved);
  EXPECT_EQ(stored_password(), server().password);
}

// Taken relative to the working folder, the same text would name another folder at each start.
TEST_F(SyncCommandsTest, SetUpRefusesALocalFolderThatIsNotAbsolute) {
  env.set("HOME", (root / "home").c_str());
  const fs::path previous = fs::current_path();
  // With the working folder at root, any folder made from a relative path would appear under root,
  // where the check below looks for it.
  fs::current_path(root);
  start({.spawn = false});
  // Relative paths, "~user" forms, a bare "~" and "~Drive" are all refused; only a leading "~/" is
  // expanded.
  for (const char* folder : {"Drive", "./Drive", "../Drive", "~user/Drive", "~", "~Drive"}) {
    Json args = setup_args(server(), local);
    args["localDir"] = folder;
    EXPECT_EQ(call("sync_set_config", args),
              rejected("the local folder \"" + std::string(folder) +
                       "\" must be an absolute path (or start with ~/ for the home folder)"))
        << folder;
  }
  // If any of these exists, a refused folder was still created relative to the working folder.
  const bool anything_below_cwd = fs::exists(root / "Drive") || fs::exists(root / "~user") ||
                                  fs::exists(root / "~") || fs::exists(root / "~Drive");
  fs::current_path(previous);
  EXPECT_FALSE(anything_below_cwd);
  EXPECT_FALSE(service()->is_configured());
  EXPECT_FALSE(fs::exists(sync::config_path().value()));
  EXPECT_EQ(stored_password(), std::nullopt);

  Json args = setup_args(server(), local);
  // "~/Drive" is accepted, expanded under HOME and created.
  args["localDir"] = "~/Drive";
  auto answer = call("sync_set_config", args);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.at("localDir"), (root / "home" / "Drive").string());
  EXPECT_TRUE(fs::is_directory(root / "home" / "Drive"));
}

// A "config.json" edited by hand to a relative folder is not taken relative to the working folder.
TEST_F(SyncCommandsTest, StoredFolderThatIsNotAbsoluteIsNotUsed) {
  sync::SyncConfig config = account();
  write_config(config);
  const std::string text = sync::read_file(sync::config_path().value()).value();
  const std::string quoted = "\"" + local.string() + "\"";
  // Swaps the first occurrence of the quoted local folder in the saved JSON text for the relative
  // "Drive", then writes the file back atomically.
  const std::string edited = text.substr(0, text.find(quoted)) + "\"Drive\"" +
                             text.substr(text.find(quoted) + quoted.size());
  ASSERT_TRUE(sync::write_file_atomic(sync::config_path().value(), edited));
  start({.spawn = false});
  // The loaded folder is refused, so the service stays unconfigured and opening the folder opens
  // nothing.
  EXPECT_FALSE(service()->is_configured());
  EXPECT_EQ(call("sync_open_folder"), (InvokeResponse{true, nullptr}));
  EXPECT_TRUE(opener->opened_paths().empty());
}

// A set-up that names another server or account without a password sends the stored one nowhere.
TEST_F(SyncCommandsTest, StoredPasswordGoesOnlyToItsServerAndAccount) {
  write_config(account());
  start({.spawn = false});
  // A second server that records every request it receives; here it must receive none.
  ScriptedHttpServer other;
  struct Case {
    std::string server_url;
    std::string email;
  };
  // The first two cases name the other server, the second with blanks and a "/dav/" path added;
  // the third keeps the server and changes the account. None carries a password.
  const Case cases[] = {
      {other.origin(), server().email},
      {" " + other.origin() + "/dav/ ", server().email},
      {server().base_url, "someone.else@example.com"},
  };
  for (const Case& c : cases) {
    Json args = setup_args(server(), local);
    args.erase("password");
    args["serverUrl"] = c.server_url;
    args["email"] = c.email;
    EXPECT_EQ(call("sync_set_config", args), rejected("password is required"))
        << c.server_url << " " << c.email;
  }
  // The other server got no request, the saved configuration is unchanged and the local folder was
  // never created: the refusal comes before any folder or network work.
  EXPECT_EQ(other.requested(), std::vector<std::string>{});
  EXPECT_EQ(sync::load_config(sync::config_path().value(), keyring()), account());
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(payloads().empty());

  // The same server and account go on with the stored password, and a given one goes anywhere.
  Json same = setup_args(server(), local);
  same.erase("password");
  ASSERT_TRUE(call("sync_set_config", same).ok);
  Json given = setup_args(server(), local);
  given["serverUrl"] = other.origin();
  // The given password goes to the other server, which fails the set-up but shows that it was
  // asked.
  EXPECT_FALSE(call("sync_set_config", given).ok);
  EXPECT_FALSE(other.requested().empty());
  // The failed set-up leaves the password stored by the earlier one.
  EXPECT_EQ(stored_password(), server().password);
}

// The same when "config.json" itself is edited to name another server.
TEST_F(SyncCommandsTest, EditedConfigurationNamingAnotherServerGetsNoPassword) {
  write_config(account());
  ScriptedHttpServer other;
  const std::string text = sync::read_file(sync::config_path().value()).value();
  const std::string quoted = "\"" + server().base_url + "\"";
  // Replaces the saved server URL in the JSON text with the other server's origin; the store keeps
  // the password saved for the original account.
  const std::string edited = text.substr(0, text.find(quoted)) + "\"" + other.origin() + "\"" +
                             text.substr(text.find(quoted) + quoted.size());
  ASSERT_TRUE(sync::write_file_atomic(sync::config_path().value(), edited));
  write_local("a.txt", "local");
  // This start spawns the worker; two payloads let the pass report its outcome after the first
  // status.
  start();
  EXPECT_TRUE(pump_until([&] { return payloads().size() >= 2; }));
  // The pass reports that no password is stored and sends nothing to the edited server.
  EXPECT_EQ(shown().back(),
            (Shown{"error",
                   "Error: the password store holds no Drive sync password; set up sync again"}));
  EXPECT_EQ(other.requested(), std::vector<std::string>{});
}

// A set-up that waits for the password store holds no lock the event loop waits for: a pause
// meanwhile answers at once, and the set-up then keeps it.
TEST_F(SyncCommandsTest, PauseWhileASetUpWaitsForThePasswordStoreAnswersAtOnce) {
  ASSERT_TRUE(sync::save_config(sync::config_path().value(), account(), memory_store));
  // The configuration is saved through memory_store, which `watched` wraps; hold_writes makes each
  // password write wait until release.
  WatchedStore watched(memory_store);
  watched.hold_writes = true;
  start({.spawn = false, .store = &watched});
  auto setup = fixture.fake->begin_invoke(
      fixture.local_call("settings", "sync_set_config", setup_args(server(), local)));
  // The set-up is now held inside its password write.
  ASSERT_TRUE(pump_until([&] { return watched.writes_waiting() == 1; }));
  auto pausing = call("sync_set_paused", Json{{"paused", true}});
  EXPECT_TRUE(pausing.ok) << pausing.value.dump();
  // One write still waiting shows that the pause answered without waiting for the held write.
  EXPECT_EQ(watched.writes_waiting(), 1u) << "the pause waited for the set-up's password store";
  watched.release();
  ASSERT_TRUE(pump_until([&] { return setup->answered(); }));
  EXPECT_TRUE(setup->answers.front().ok) << setup->answers.front().value.dump();
  // The set-up, which finishes after the pause, keeps the pause it did not know about when it
  // began.
  EXPECT_TRUE(service()->is_paused());
  // This thread pumps the event loop; no password-store call ran on it, so a slow store never
  // blocks the loop.
  EXPECT_EQ(watched.calls_on(std::this_thread::get_id()), 0u);
  stop();  // before `watched` goes
}

TEST_F(SyncCommandsTest, OptionsAreCleanedConvertedAndSaved) {
  write_config(account());
  start({.spawn = false});
  // An interval of 0 becomes 3600000. Excludes are trimmed, blank entries dropped and exact
  // duplicates removed, keeping the first order, while "*.TMP" stays distinct from "*.tmp". The
  // download limit is large enough to overflow.
  auto answer = call("sync_set_options",
                     Json{{"intervalMs", 0},
                          {"excludes", {" *.tmp ", "*.tmp", "", "\u3000", "build/cache", "*.TMP"}},
                          {"uploadLimitKbps", 100},
                          {"downloadLimitKbps", 18014398509481984u}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.at("intervalMs"), 3600000);
  EXPECT_EQ(answer.value.at("excludes"), Json({"*.tmp", "build/cache", "*.TMP"}));
  EXPECT_EQ(answer.value.at("uploadLimitKbps"), 100);
  // 18014398509481984 is 2^54; times 1024 it would be 2^64, one past the uint64 maximum, so the
  // stored bytes saturate at the maximum and the answer shows that maximum divided by 1024.
  EXPECT_EQ(answer.value.at("downloadLimitKbps"), std::numeric_limits<std::uint64_t>::max() / 1024);
  auto saved = sync::load_config(sync::config_path().value(), keyring());
  ASSERT_TRUE(saved) << saved.error();
  // 100 × 1024 = 102400 bytes/s.
  EXPECT_EQ(saved->upload_limit_bps, 102400u);
  EXPECT_EQ(saved->download_limit_bps, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saved->interval_ms, 3600000u);

  // Just below the saturation point the product is exact.
  answer = call("sync_set_options", Json{{"excludes", Json::array()},
                                         {"intervalMs", 5000},
                                         {"uploadLimitKbps", 0},
                                         {"downloadLimitKbps", 18014398509481983u}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  saved = sync::load_config(sync::config_path().value(), keyring());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->excludes, std::vector<std::string>{});
  EXPECT_EQ(saved->interval_ms, 5000u);
  EXPECT_EQ(saved->upload_limit_bps, 0u);
  // (2^54 − 1) × 1024 is 2^64 − 1024, which fits, so it is stored exactly. An empty exclude list
  // and an upload limit of 0 are kept as given.
  EXPECT_EQ(saved->download_limit_bps, 18014398509481983u * 1024);

  // A bad argument stops the command before anything is saved.
  EXPECT_EQ(call("sync_set_options", Json{{"intervalMs", 9000}, {"excludes", "*.tmp"}}),
            rejected("invalid args `excludes` for command `sync_set_options`: invalid type: "
                     "string \"*.tmp\", expected a sequence"));
  // The refused call's interval of 9000 was never saved; 5000 remains.
  EXPECT_EQ(sync::load_config(sync::config_path().value(), keyring())->interval_ms, 5000u);
  // Option changes publish no status payload.
  EXPECT_TRUE(payloads().empty());
}

TEST_F(SyncCommandsTest, PauseAndResumeAreSavedAndShown) {
  write_config(account());
  start({.spawn = false});
  // Pausing answers with the paused state, saves it and turns the tray item to "Resume sync";
  // resuming shows idle "Resuming…" and turns it back.
  auto answer = call("sync_set_paused", Json{{"paused", true}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.at("paused"), true);
  EXPECT_EQ(answer.value.at("status").at("state"), "paused");
  EXPECT_TRUE(sync::load_config(sync::config_path().value(), keyring())->paused);
  EXPECT_TRUE(service()->is_paused());
  EXPECT_EQ(tray_item("sync-pause").text, "Resume sync");

  answer = call("sync_set_paused", Json{{"paused", false}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value.at("paused"), false);
  EXPECT_FALSE(sync::load_config(sync::config_path().value(), keyring())->paused);
  EXPECT_EQ(shown(), (Seen{paused, {"idle", "Resuming…"}}));
  EXPECT_EQ(tray_item("sync-pause").text, "Pause sync");
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Resuming…");

  // A non-boolean value for paused is refused while the arguments are parsed.
  EXPECT_EQ(call("sync_set_paused", Json{{"paused", "yes"}}),
            rejected("invalid args `paused` for command `sync_set_paused`: invalid type: string "
                     "\"yes\", expected a boolean"));
}

TEST_F(SyncCommandsTest, ActivityNewestFirstWithinTheLimit) {
  write_config(account());
  // Three entries are appended to the folder's activity log, oldest first.
  ASSERT_TRUE(sync::append_activity(local, {sync::ActivityEntry{1, "upload", "a.txt", ""},
                                            sync::ActivityEntry{2, "error", "", "PUT b: 507"},
                                            sync::ActivityEntry{3, "download", "c.txt", ""}}));
  start({.spawn = false});
  // The answer is newest first, and an entry leaves out an empty path or detail.
  const Json all = Json::parse(R"([{"tsMs":3,"kind":"download","path":"c.txt"},
    {"tsMs":2,"kind":"error","detail":"PUT b: 507"},{"tsMs":1,"kind":"upload","path":"a.txt"}])");
  struct Case {
    Json args;
    Json answer;
  };
  // No limit or a null limit gives everything, 0 gives an empty list, and a limit above the entry
  // count gives everything without error.
  const Case cases[] = {
      {Json::object(), all},
      {Json{{"limit", nullptr}}, all},
      {Json{{"limit", 0}}, Json::array()},
      {Json{{"limit", 2}}, Json{all[0], all[1]}},
      {Json{{"limit", 3}}, all},
      {Json{{"limit", 10}}, all},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("sync_get_activity", c.args), (InvokeResponse{true, c.answer})) << c.args;
}

TEST_F(SyncCommandsTest, ConflictsAreListedAndResolvedByThePagesWords) {
  sync::SyncConfig config = account();
  write_config(config);
  write_local("a.txt", "local version");
  server().write_file("Sync/a.txt", "server version");
  // A real pass over differing local and server copies of a.txt leaves one conflict copy before
  // the service starts, so the service finds the conflict when it loads.
  auto pass = sync::sync_pass(config, {});
  ASSERT_TRUE(pass) << pass.error();
  ASSERT_EQ(pass->conflict_copies.size(), 1u);
  start({.spawn = false});

  EXPECT_EQ(call("sync_get_state").value.at("conflicts"), 1);
  const auto listed = call("sync_list_conflicts");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0].at("path"), "a.txt");
  EXPECT_EQ(listed.value[0].at("conflictCopy"), pass->conflict_copies[0]);
  EXPECT_TRUE(listed.value[0].at("detectedMs").is_number());

  // An unknown path, an unknown word and a missing path are each refused, and nothing is resolved.
  EXPECT_EQ(call("sync_resolve_conflict", Json{{"path", "b.txt"}, {"resolution", "both"}}),
            rejected("no unresolved conflict for b.txt"));
  EXPECT_EQ(call("sync_resolve_conflict", Json{{"path", "a.txt"}, {"resolution", "keep local"}}),
            rejected("unknown resolution keep local"));
  EXPECT_EQ(call("sync_resolve_conflict", Json{{"resolution", "local"}}),
            rejected("invalid args `path` for command `sync_resolve_conflict`: command "
                     "sync_resolve_conflict missing required key path"));
  // Blanks and case are ignored: "  Keep-Local  " uploads the local version over the server's,
  // removes the conflict copy and answers with an empty array.
  EXPECT_EQ(
      call("sync_resolve_conflict", Json{{"path", "a.txt"}, {"resolution", "  Keep-Local  "}}),
      (InvokeResponse{true, Json::array()}));
  EXPECT_EQ(server().read_file("Sync/a.txt"), "local version");
  EXPECT_FALSE(fs::exists(local / pass->conflict_copies[0]));
  EXPECT_EQ(call("sync_get_state").value.at("conflicts"), 0);
  EXPECT_TRUE(payloads().empty());
}

TEST(ResolutionWords, MapToTheirChoices) {
  struct Case {
    const char* word;
    std::optional<sync::Resolution> resolution;
  };
  // Words match after trimming and ignoring case, with or without a hyphen; an underscore, an
  // empty word or extra letters give no resolution.
  const Case cases[] = {
      {"local", sync::Resolution::KeepLocal},
      {"KEEPLOCAL", sync::Resolution::KeepLocal},
      {"\tkeep-local\n", sync::Resolution::KeepLocal},
      {"Remote", sync::Resolution::KeepRemote},
      {"keepRemote", sync::Resolution::KeepRemote},
      {"keep-remote", sync::Resolution::KeepRemote},
      {"both", sync::Resolution::KeepBoth},
      {"KeepBoth", sync::Resolution::KeepBoth},
      {"keep-both", sync::Resolution::KeepBoth},
      {"keep_both", std::nullopt},
      {"", std::nullopt},
      {"localx", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_resolution(c.word), c.resolution) << c.word;
}

TEST_F(SyncCommandsTest, DisconnectForgetsTheSetUpAndKeepsTheFiles) {
  start({.spawn = false});
  write_local("kept.txt", "mine");
  ASSERT_TRUE(call("sync_set_config", setup_args(server(), local)).ok);
  ASSERT_TRUE(fs::exists(sync::config_path().value()));

  // After a disconnect the answer is the unconfigured state: empty account fields, the default
  // interval of 30000 and zero limits.
  const Json off = Json::parse(R"({"configured":false,"serverUrl":"","email":"","localDir":"",
    "remoteBase":"","intervalMs":30000,"excludes":[],"uploadLimitKbps":0,"downloadLimitKbps":0,
    "paused":false,"conflicts":0,"status":{"state":"off","message":"Not set up",
    "lastSyncMs":null,"summary":null}})");
  // A second disconnect, with nothing left to remove, still succeeds and shows "Not set up" again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call("sync_disconnect"), (InvokeResponse{true, off})) << round;
    EXPECT_FALSE(fs::exists(sync::config_path().value()));
    EXPECT_EQ(stored_password(), std::nullopt);
  }
  EXPECT_EQ(shown(), (std::vector<Shown>{
                         {"idle", "Connected"}, {"off", "Not set up"}, {"off", "Not set up"}}));
  EXPECT_EQ(tray_item("sync-status").text, "Drive sync: Not set up");
  EXPECT_EQ(tray_item("sync-pause").text, "Pause sync");
  // Tray actions that need a set-up are disabled; the pause item shows "Pause sync" again.
  for (const char* id : {"sync-now", "sync-pause", "sync-folder"})
    EXPECT_FALSE(tray_item(id).enabled) << id;
  // Local files are kept.
  EXPECT_TRUE(fs::exists(local / "kept.txt"));
  EXPECT_EQ(call("sync_now"), rejected("sync is not set up"));
}

TEST_F(SyncCommandsTest, DisconnectIsAllOrNothing) {
  sync::MemoryCredentialStore& store = memory_store;
  const sync::SyncConfig config = account();
  ASSERT_TRUE(sync::save_config(sync::config_path().value(), config, store));
  // The service uses memory_store directly, so the test can make its calls fail.
  start({.spawn = false, .store = &store});
  const std::string file = sync::config_path().value().string();
  const std::string still = "Stop syncing failed; sync is still set up: ";
  struct Case {
    const char* name;
    std::optional<std::string> failure;        // every call of the store fails
    std::optional<std::string> write_failure;  // putting the password back fails
    bool file_stays;                           // config.json cannot be deleted
    std::string error;
    bool password_kept;
  };
  // In the first two cases nothing changes: either the store fails at once, or config.json,
  // replaced by a folder that is not empty, cannot be deleted and the removed password is put
  // back. In the third case putting it back fails too, so the password is gone and the message
  // asks to repeat Stop syncing.
  const Case cases[] = {
      {"store locked", "the password store is locked", std::nullopt, false,
       still + "the password store is locked", true},
      {"file stays", std::nullopt, std::nullopt, true,
       still + file + ": Directory not empty (os error 39)", true},
      {"file stays and the password cannot be put back", std::nullopt, "the store is full", true,
       "Stop syncing did not finish: the password is removed, but " + file +
           " could not be deleted (Directory not empty (os error 39)) and the password could not "
           "be put back (the store is full); repeat Stop syncing",
       false},
  };
  // Each round restores the password; with file_stays it swaps config.json for a folder holding a
  // subfolder, so deleting it fails with os error 39.
  for (const Case& c : cases) {
    store.password = config.password;
    store.failure = c.failure;
    store.write_failure = c.write_failure;
    if (c.file_stays) {
      fs::remove(sync::config_path().value());
      fs::create_directories(sync::config_path().value() / "inside");
    }
    EXPECT_EQ(call("sync_disconnect"), rejected(c.error)) << c.name;
    // Whatever fails, the service stays configured and idle, and the configuration file stays.
    EXPECT_TRUE(service()->is_configured()) << c.name;
    EXPECT_EQ(service()->status().state, SyncState::idle) << c.name;
    EXPECT_EQ(store.password, c.password_kept ? std::optional(config.password) : std::nullopt)
        << c.name;
    EXPECT_TRUE(fs::exists(sync::config_path().value())) << c.name;
    store.failure.reset();
    store.write_failure.reset();
    // A real config.json is saved again for the next case.
    if (c.file_stays) {
      fs::remove_all(sync::config_path().value());
      ASSERT_TRUE(sync::save_config(sync::config_path().value(), config, store));
    }
  }
  // Failed disconnects publish nothing.
  EXPECT_TRUE(payloads().empty());

  // Repeating the command once nothing stands in the way finishes it.
  ASSERT_TRUE(call("sync_disconnect").ok);
  EXPECT_EQ(store.password, std::nullopt);
  EXPECT_FALSE(fs::exists(sync::config_path().value()));
  EXPECT_FALSE(service()->is_configured());
  // Only the disconnect that succeeded is shown.
  EXPECT_EQ(shown(), (std::vector<Shown>{{"off", "Not set up"}}));
}

TEST_F(SyncCommandsTest, SetUpChecksTheLocalFolderBeforeStoringAnything) {
  start({.spawn = false});
  write_local("a-file", "not a folder");
  struct Case {
    fs::path folder;
    std::string error;
  };
  // A missing parent under /proc cannot be created, and a regular file is refused as not a folder.
  const Case cases[] = {
      {"/proc/nope/Drive",
       "the local folder /proc/nope/Drive cannot be created: No such file or "
       "directory (os error 2)"},
      {local / "a-file", "the local folder " + (local / "a-file").string() + " is not a folder"},
  };
  for (const Case& c : cases) {
    Json args = setup_args(server(), c.folder);
    EXPECT_EQ(call("sync_set_config", args), rejected(c.error)) << c.folder;
  }
  // Neither folder problem leaves a configuration, a file, a password or a payload.
  EXPECT_FALSE(service()->is_configured());
  EXPECT_FALSE(fs::exists(sync::config_path().value()));
  EXPECT_EQ(stored_password(), std::nullopt);
  EXPECT_TRUE(payloads().empty());

  // A missing folder is created with its parents.
  const fs::path nested = root / "new" / "Drive";
  ASSERT_TRUE(call("sync_set_config", setup_args(server(), nested)).ok);
  EXPECT_TRUE(fs::is_directory(nested));
}

TEST_F(SyncCommandsTest, OpenFolderHandsTheLocalFolderToTheOpener) {
  write_config(account());
  start({.spawn = false});
  EXPECT_EQ(call("sync_open_folder"), (InvokeResponse{true, nullptr}));
  // An opener failure is not reported: the command still answers ok with null, and the folder
  // reaches the opener both times.
  opener->fail_with("no file manager");
  EXPECT_EQ(call("sync_open_folder"), (InvokeResponse{true, nullptr}));
  EXPECT_EQ(opener->opened_paths(), (std::vector<fs::path>{local, local}));
}

}  // namespace
}  // namespace vantu::app::testing
