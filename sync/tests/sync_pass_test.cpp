#include "sync/sync_pass.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "sync/file_io.hpp"
#include "sync/state_files.hpp"
#include "sync/tests/sync_pass_fixture.hpp"
#include "sync/tests/unprivileged.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct SyncPassTest : testing::SyncFolderTest, ::testing::WithParamInterface<testing::ServerKind> {
  testing::ServerKind server_kind() const override { return GetParam(); }
  std::string state_text(const fs::path& path) { return read_file(path).value_or("<missing>"); }
  // Dates a server file an hour back, so that the server gives it a strong entity tag at once.
  void age_remote(const std::string& relative) const {
    fs::last_write_time(server().path_of("Sync/" + relative),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

TEST_P(SyncPassTest, EmptyFolderAndDriveWriteEmptyJournalAndPairing) {
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  EXPECT_EQ(recorder.messages, (Lines{"Scanning…", "Up to date", "Idle"}));
  EXPECT_TRUE(recorder.actions.empty());
  EXPECT_EQ(state_text(journal_path(local)), "{}");
  EXPECT_EQ(load_pairing(local), (Pairing{config.server_url, config.email, "Sync"}));
  EXPECT_EQ(summary_to_json(summary).dump(),
            R"({"uploaded":0,"downloaded":0,"deletedLocal":0,"deletedRemote":0,"mkdirLocal":0,)"
            R"("mkdirRemote":0,"conflicts":0,"conflictCopies":[],"errors":0})");
}

TEST_P(SyncPassTest, FirstPassTurnsAFileOnBothSidesIntoAConflictCopy) {
  write_local("a.txt", "same");
  write_remote("a.txt", "same");
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  EXPECT_EQ(recorder.messages, (Lines{"Scanning…", "Applying 1 change(s)…", "Idle"}));
  ASSERT_EQ(summary.conflicts, 1u);
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  const std::string copy = summary.conflict_copies[0];
  EXPECT_TRUE(copy.starts_with("a (conflict ")) << copy;
  EXPECT_EQ(read_local(copy), "same");
  EXPECT_EQ(read_remote(copy), "same");
  EXPECT_EQ(read_local("a.txt"), "same");
  auto conflicts = load_conflicts(local);
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].path, "a.txt");
  EXPECT_EQ(conflicts[0].conflict_copy, copy);
  for (const ActivityEntry& entry : summary.activity)
    EXPECT_EQ(entry.ts_ms, conflicts[0].detected_ms);
  EXPECT_TRUE(actions_of_next_pass().empty());
}

TEST_P(SyncPassTest, EveryKindOfChangeIsCarriedOverAndThenQuiet) {
  write_local("gone-remotely.txt", "1");
  write_local("gone-locally.txt", "2");
  write_local("edited.txt", "3");
  testing::Recorder first;
  run(first);                                  // uploads all three
  ASSERT_EQ(actions_of_next_pass(), Lines{});  // weak tags after upload are not a change

  write_remote("new-remote.txt", "from server");
  write_local("new-local.txt", "from here");
  server().make_dir("Sync/remote-dir");
  fs::create_directory(local / "local-dir");
  remove_remote("gone-remotely.txt");
  fs::remove(local / "gone-locally.txt");
  write_local("edited.txt", "3, edited");
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  EXPECT_EQ(recorder.actions,
            (Lines{"mkdirRemote local-dir", "mkdirLocal remote-dir", "upload edited.txt",
                   "upload new-local.txt", "download new-remote.txt",
                   "deleteRemote gone-locally.txt", "deleteLocal gone-remotely.txt"}));
  EXPECT_EQ(summary.errors, 0u);
  EXPECT_EQ(read_remote("edited.txt"), "3, edited");
  EXPECT_EQ(read_remote("new-local.txt"), "from here");
  EXPECT_EQ(read_local("new-remote.txt"), "from server");
  EXPECT_TRUE(fs::is_directory(local / "remote-dir"));
  EXPECT_TRUE(remote_exists("local-dir"));
  EXPECT_FALSE(remote_exists("gone-locally.txt"));
  EXPECT_FALSE(fs::exists(local / "gone-remotely.txt"));
  EXPECT_EQ(actions_of_next_pass(), Lines{});
  EXPECT_EQ(actions_of_next_pass(), Lines{});
}

TEST_P(SyncPassTest, ActionsRunParentsFirstAndDeletesLastDeepestFirst) {
  write_local("c.txt", "c");
  write_local("d/e.txt", "e");
  testing::Recorder first;
  run(first);
  fs::remove(local / "c.txt");
  write_local("a/b.txt", "b");
  remove_remote("d");
  testing::Recorder recorder;
  run(recorder);
  EXPECT_EQ(recorder.actions, (Lines{"mkdirRemote a", "upload a/b.txt", "deleteLocal d/e.txt",
                                     "deleteRemote c.txt", "deleteLocal d"}));
  EXPECT_FALSE(fs::exists(local / "d"));
  EXPECT_EQ(read_remote("a/b.txt"), "b");
}

TEST_P(SyncPassTest, RemoteFolderAgainstLocalFile) {
  write_remote("p/x.txt", "x");
  write_local("p", "local file");
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  EXPECT_EQ(recorder.actions, (Lines{"conflict p", "download p/x.txt"}));
  EXPECT_EQ(read_remote(summary.conflict_copies[0]), "local file");
  EXPECT_EQ(read_local("p/x.txt"), "x");
  EXPECT_EQ(read_remote("p/x.txt"), "x");
  EXPECT_EQ(summary.errors, 0u);
}

TEST_P(SyncPassTest, RemoteFileAgainstLocalFolder) {
  write_remote("p", "remote file");
  write_local("p/y.txt", "y");
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  ASSERT_EQ(summary.conflict_copies.size(), 1u);
  const std::string copy = summary.conflict_copies[0];
  EXPECT_EQ(recorder.actions[0], "conflict p");
  EXPECT_EQ(summary.errors, 1u);  // p/y.txt moved into the copy
  EXPECT_EQ(read_local("p"), "remote file");
  EXPECT_EQ(read_local(copy + "/y.txt"), "y");
  EXPECT_FALSE(remote_exists(copy));
  run(recorder);
  EXPECT_EQ(read_remote(copy + "/y.txt"), "y");
}

TEST_P(SyncPassTest, RefusedUploadIsRecordedAndANonEmptyFolderIsNotDeleted) {
  write_local("x/old.txt", "old");
  testing::Recorder first;
  run(first);
  remove_remote("x");
  write_local("x/y.txt", "new");
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  const std::string message =
      fmt::format("upload x/y.txt: PUT x/y.txt: {}", server().faults.missing_parent_put_status);
  EXPECT_EQ(recorder.actions, (Lines{"upload x/y.txt", "error " + message, "deleteLocal x/old.txt",
                                     "deleteLocal x"}));
  EXPECT_EQ(summary.errors, 1u);
  EXPECT_EQ(summary.deleted_local, 1u);  // the folder still holding the new file stays
  ASSERT_FALSE(summary.activity.empty());
  EXPECT_TRUE(std::ranges::count(summary.activity, ActivityEntry{summary.activity[0].ts_ms, "error",
                                                                 "", message}) == 1);
  EXPECT_EQ(read_local("x/y.txt"), "new");
  EXPECT_EQ(actions_of_next_pass(), (Lines{"mkdirRemote x", "upload x/y.txt"}));
  EXPECT_EQ(read_remote("x/y.txt"), "new");
}

TEST_P(SyncPassTest, RemoteFolderDeleteSparesWhatThePassDidNotDelete) {
  config.excludes = {"*.tmp"};
  write_local("d/e.txt", "e");
  testing::Recorder first;
  run(first);
  fs::remove_all(local / "d");
  write_remote("d/keep.tmp", "excluded");
  testing::Recorder recorder;
  SyncSummary summary = run(recorder);
  EXPECT_EQ(recorder.actions, (Lines{"deleteRemote d/e.txt", "deleteRemote d"}));
  EXPECT_EQ(summary.deleted_remote, 1u);
  EXPECT_EQ(read_remote("d/keep.tmp"), "excluded");
  EXPECT_FALSE(remote_exists("d/e.txt"));
}

TEST_P(SyncPassTest, ChangedPairingEmptiesTheJournal) {
  write_local("a.txt", "a");
  testing::Recorder first;
  run(first);
  ASSERT_TRUE(save_pairing(local, {config.server_url, config.email, "Elsewhere"}));
  EXPECT_EQ(actions_of_next_pass(), (Lines{"conflict a.txt"}));
  fs::remove(pairing_path(local));
  EXPECT_EQ(actions_of_next_pass(), Lines{});  // no pairing: the journal is used
}

TEST_P(SyncPassTest, FailingFinalListingLeavesTheStateFilesAlone) {
  if (server().faults.lists_unreadable_folder_as_empty)
    GTEST_SKIP() << testing::server_name(GetParam()) << " lists an unreadable folder as empty";
  write_local("a.txt", "a");
  write_remote("b.txt", "b");
  testing::Recorder first;
  run(first);  // writes all four state files
  const fs::path files[] = {journal_path(local), pairing_path(local), conflicts_path(local),
                            activity_path(local)};
  std::vector<std::string> before;
  for (const fs::path& file : files)
    before.push_back(state_text(file));
  write_local("c.txt", "c");
  testing::Recorder recorder;
  recorder.before = [&](std::string_view, std::string_view) {
    fs::permissions(server().path_of("Sync"), fs::perms::none);
  };
  auto result = sync_pass(config, recorder.progress());
  fs::permissions(server().path_of("Sync"), fs::perms(0755));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.back(), "Applying 1 change(s)…");
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(state_text(files[i]), before[i]) << files[i];
}

TEST_P(SyncPassTest, LocalEditDuringThePassIsNeitherOverwrittenNorDeleted) {
  write_local("a.txt", "a");
  write_local("b.txt", "b");
  testing::Recorder first;
  run(first);
  const Journal journal_before = load_journal(local);
  write_remote("a.txt", "a from server");
  remove_remote("b.txt");
  testing::Recorder recorder;
  recorder.before = [&](std::string_view kind, std::string_view path) {
    if (kind != "error")
      write_local(std::string(path), "edited during the pass: " + std::string(path));
  };
  SyncSummary summary = run(recorder);
  EXPECT_EQ(recorder.actions, (Lines{"download a.txt", "deleteLocal b.txt"}));
  EXPECT_EQ(summary.downloaded, 0u);
  EXPECT_EQ(summary.deleted_local, 0u);
  EXPECT_EQ(summary.errors, 0u);
  EXPECT_EQ(read_local("a.txt"), "edited during the pass: a.txt");
  EXPECT_EQ(read_local("b.txt"), "edited during the pass: b.txt");
  EXPECT_EQ(load_journal(local), journal_before);
  EXPECT_EQ(actions_of_next_pass(), (Lines{"upload b.txt", "conflict a.txt"}));
  EXPECT_EQ(read_remote("b.txt"), "edited during the pass: b.txt");
}

TEST_P(SyncPassTest, DownloadToAPathThatWasEmptyFindsItStillEmpty) {
  write_remote("n.txt", "server");
  testing::Recorder recorder;
  recorder.before = [&](std::string_view, std::string_view) { write_local("n.txt", "mine"); };
  SyncSummary summary = run(recorder);
  EXPECT_EQ(summary.downloaded, 0u);
  EXPECT_EQ(read_local("n.txt"), "mine");
  EXPECT_EQ(actions_of_next_pass(), (Lines{"conflict n.txt"}));
}

// Another client changes the server side right before the pass acts on a path it planned from
// the first listing: what that client wrote survives, the pass counts nothing for the path, and
// the next pass sees the change. Files just written carry weak tags; an aged file a strong one.
// A server that checks no If-Match / If-None-Match overwrites there; only the folder case, which
// the pass checks itself, runs against it.
TEST_P(SyncPassTest, ServerChangeDuringThePassIsNeitherOverwrittenNorDeleted) {
  using Step = std::function<void(SyncPassTest&)>;
  struct Case {
    const char* name;
    Step before_first_pass, between_passes, during;
    const char* action;
    std::optional<std::string> remote_after;
    Lines next_pass;
    bool needs_conditions = true;
  };
  auto local_write = [](std::string text) {
    return [text](SyncPassTest& t) { t.write_local("p", text); };
  };
  auto remote_write = [](std::string text) {
    return [text](SyncPassTest& t) { t.write_remote("p", text); };
  };
  auto remote_aged = [](SyncPassTest& t) {
    t.write_remote("p", "old");
    t.age_remote("p");
  };
  auto local_gone = [](SyncPassTest& t) { fs::remove_all(t.local / "p"); };
  auto remote_folder_to_file = [](SyncPassTest& t) {
    t.remove_remote("p");
    t.write_remote("p", "theirs");
  };
  auto nothing = [](SyncPassTest&) {};
  const Case cases[] = {
      {"upload over a changed file",
       local_write("old"),
       local_write("mine"),
       remote_write("theirs"),
       "upload p",
       "theirs",
       {"conflict p"}},
      {"upload over a changed aged file",
       remote_aged,
       local_write("mine"),
       remote_write("theirs"),
       "upload p",
       "theirs",
       {"conflict p"}},
      {"upload where nothing was",
       nothing,
       local_write("mine"),
       remote_write("theirs"),
       "upload p",
       "theirs",
       {"conflict p"}},
      {"delete of a changed file",
       local_write("old"),
       local_gone,
       remote_write("theirs"),
       "deleteRemote p",
       "theirs",
       {"download p"}},
      {"delete of a changed aged file",
       remote_aged,
       local_gone,
       remote_write("theirs"),
       "deleteRemote p",
       "theirs",
       {"download p"}},
      {"delete of a folder now a file",
       [](SyncPassTest& t) { fs::create_directories(t.local / "p"); },
       local_gone,
       remote_folder_to_file,
       "deleteRemote p",
       "theirs",
       {"download p"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_conditions && server().faults.ignores_conditions) continue;
    fs::remove_all(local);
    remove_remote("");
    c.before_first_pass(*this);
    testing::Recorder first;
    run(first);
    c.between_passes(*this);
    const Journal journal_before = load_journal(local);
    const std::optional<std::string> local_before = read_local("p");
    testing::Recorder recorder;
    recorder.before = [&](std::string_view kind, std::string_view path) {
      if (fmt::format("{} {}", kind, path) == c.action) c.during(*this);
    };
    SyncSummary summary = run(recorder);
    EXPECT_EQ(recorder.actions, Lines{c.action});
    EXPECT_EQ(summary.uploaded + summary.deleted_remote + summary.errors, 0u);
    EXPECT_EQ(read_remote("p"), c.remote_after);
    EXPECT_EQ(read_local("p"), local_before);
    EXPECT_EQ(load_journal(local), journal_before);
    EXPECT_EQ(actions_of_next_pass(), c.next_pass);
    EXPECT_EQ(actions_of_next_pass(), Lines{});
  }
}

TEST_P(SyncPassTest, ServerFolderGivenANewItemDuringThePassIsNotDeleted) {
  write_local("d/e.txt", "e");
  testing::Recorder first;
  run(first);
  fs::remove_all(local / "d");
  testing::Recorder recorder;
  recorder.before = [&](std::string_view kind, std::string_view path) {
    if (kind == "deleteRemote" && path == "d") write_remote("d/new.txt", "theirs");
  };
  SyncSummary summary = run(recorder);
  EXPECT_EQ(recorder.actions, (Lines{"deleteRemote d/e.txt", "deleteRemote d"}));
  EXPECT_EQ(summary.deleted_remote, 1u);
  EXPECT_EQ(read_remote("d/new.txt"), "theirs");
  EXPECT_EQ(actions_of_next_pass(), (Lines{"mkdirLocal d", "download d/new.txt"}));
  EXPECT_EQ(read_local("d/new.txt"), "theirs");
}

// A file moved away (to an excluded name) and back while the pass runs: unchanged, so the old
// journal entry matches it. Back before its delete, the server copy stays; back only after the
// delete, the next pass must upload it again, not take it as deleted on the server.
TEST_P(SyncPassTest, LocalFileMovedAwayAndBackDuringThePassIsKept) {
  config.excludes = {"*.tmp"};
  for (const bool back_before_delete : {true, false}) {
    SCOPED_TRACE(back_before_delete ? "back before the delete" : "back after the delete");
    fs::remove_all(local);
    remove_remote("");
    write_local("y", "y content");
    write_local("z", "z content");
    testing::Recorder first;
    run(first);
    fs::rename(local / "y", local / "y.tmp");
    fs::remove(local / "z");
    testing::Recorder recorder;
    recorder.before = [&](std::string_view kind, std::string_view path) {
      if (kind == "deleteRemote" && path == (back_before_delete ? "y" : "z"))
        fs::rename(local / "y.tmp", local / "y");
    };
    SyncSummary summary = run(recorder);
    EXPECT_EQ(recorder.actions, (Lines{"deleteRemote y", "deleteRemote z"}));
    EXPECT_EQ(summary.deleted_remote, back_before_delete ? 1u : 2u);
    EXPECT_EQ(read_remote("y"),
              back_before_delete ? std::optional<std::string>("y content") : std::nullopt);
    EXPECT_EQ(actions_of_next_pass(), back_before_delete ? Lines{} : Lines{"upload y"});
    EXPECT_EQ(actions_of_next_pass(), Lines{});
    EXPECT_EQ(read_local("y"), "y content");
    EXPECT_EQ(read_remote("y"), "y content");
    EXPECT_FALSE(remote_exists("z"));
  }
}

// Where this process reads the file open as `location`; none when it is not open.
std::optional<long long> read_position(const fs::path& location) {
  std::error_code error;
  for (const auto& link : fs::directory_iterator("/proc/self/fd", error)) {
    if (fs::read_symlink(link.path(), error) != location) continue;
    std::ifstream info("/proc/self/fdinfo/" + link.path().filename().string());
    std::string key;
    long long position = 0;
    if (info >> key >> position && key == "pos:") return position;
  }
  return std::nullopt;
}

// A file rewritten in place while its upload runs is cut off before the server has all of it:
// the server holds its earlier version (or, where a cut upload is kept, a part of what was read),
// never a mix of the two, and the next pass uploads the new content without a conflict.
TEST_P(SyncPassTest, FileRewrittenDuringItsUploadNeverReachesTheServerTorn) {
  constexpr size_t kSize = 512 * 1024;
  const std::string earlier(kSize, 'o'), read_first(kSize, 'a'), rewritten(kSize, 'b');
  write_local("f.bin", earlier);
  testing::Recorder setup;
  run(setup);
  write_local("f.bin", read_first);
  config.upload_limit_bps = 128 * 1024;
  bool rewrote = false;
  testing::Recorder recorder;
  SyncProgress progress = recorder.progress();
  progress.cancelled = [&] {
    const auto position = rewrote ? std::nullopt : read_position(local / "f.bin");
    if (position && *position > 0 && *position < static_cast<long long>(kSize)) {
      const int fd = ::open((local / "f.bin").c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, rewritten.data(), kSize, 0), static_cast<ssize_t>(kSize));
      ::close(fd);
      rewrote = true;
    }
    return false;
  };
  auto result = sync_pass(config, progress);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(rewrote) << "the upload was never seen part way";
  const std::string held = read_remote("f.bin").value_or("<missing>");
  const bool whole = held == earlier || held == read_first || held == rewritten;
  const bool kept_part = server().faults.keeps_cut_uploads && read_first.starts_with(held);
  EXPECT_TRUE(whole || kept_part) << held.size() << " bytes: " << std::ranges::count(held, 'o')
                                  << " o, " << std::ranges::count(held, 'a') << " a, "
                                  << std::ranges::count(held, 'b') << " b";
  config.upload_limit_bps = 0;
  // What the server kept, a part included, is journalled as the server's side: the next passes
  // upload the new content over it (a server that keeps a cut upload may refuse the path for a
  // moment), and none takes it for a change there.
  std::vector<std::string> actions = recorder.actions;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_remote("f.bin") != rewritten && std::chrono::steady_clock::now() < deadline) {
    testing::Recorder next;
    run(next);
    actions.insert(actions.end(), next.actions.begin(), next.actions.end());
  }
  EXPECT_EQ(read_remote("f.bin"), rewritten);
  EXPECT_EQ(read_local("f.bin"), rewritten);
  EXPECT_EQ(std::ranges::count_if(actions,
                                  [](const std::string& a) { return a.starts_with("conflict"); }),
            0)
      << fmt::format("{}", fmt::join(actions, "; "));
  EXPECT_EQ(actions_of_next_pass(), Lines{});
}

// On a server that lists no entity tags, a change token made in the second of the answer that
// shows it (here a time ahead of the server's clock) vouches for no content: a rewrite of the
// same size keeps it. It is journalled with the content's digest and checked against the server's
// content: such rewrites are downloaded, and are neither uploaded over nor deleted; an unchanged
// file needs no transfer, and a local edit is an upload, not a conflict.
TEST_P(SyncPassTest, ChangeTokenThatVouchesForNoContentIsCheckedByContent) {
  if (!server().faults.lists_no_etag)
    GTEST_SKIP() << testing::server_name(GetParam())
                 << " lists entity tags, which a rewrite with the same time and size changes";
  const fs::path remote_file = server().path_of("Sync/f.txt");
  auto rewrite_remote = [&](const std::string& content, fs::file_time_type at) {
    write_remote("f.txt", content);
    fs::last_write_time(remote_file, at);
  };
  const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
  rewrite_remote("version 1", ahead);
  EXPECT_EQ(actions_of_next_pass(), Lines{"download f.txt"});
  EXPECT_FALSE(load_journal(local)["f.txt"].content_sha256.empty());
  rewrite_remote("version 2", ahead);
  EXPECT_EQ(actions_of_next_pass(), Lines{"download f.txt"});
  EXPECT_EQ(read_local("f.txt"), "version 2");
  EXPECT_EQ(actions_of_next_pass(), Lines{});

  write_local("f.txt", "version 3");
  EXPECT_EQ(actions_of_next_pass(), Lines{"upload f.txt"});
  EXPECT_EQ(read_remote("f.txt"), "version 3");
  // The token of the pass's own upload has the second of that upload; a rewrite that keeps it
  // (the same size and time) and a local delete meet in the next pass.
  rewrite_remote("version 4", fs::last_write_time(remote_file));
  fs::remove(local / "f.txt");
  EXPECT_EQ(actions_of_next_pass(), Lines{"download f.txt"});
  EXPECT_EQ(read_remote("f.txt"), "version 4");
  EXPECT_EQ(read_local("f.txt"), "version 4");
  EXPECT_EQ(actions_of_next_pass(), Lines{});
}

// A folder that cannot be read (not at all, or listed but not searched) hides its items: they
// are not deleted on the server, and the pass names the folder in an error.
TEST_P(SyncPassTest, UnreadableFolderDoesNotDeleteItsItemsOnTheServer) {
  using fs::perms;
  for (const perms mode :
       {perms::none, perms::owner_read | perms::group_read | perms::others_read,
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read}) {
    SCOPED_TRACE(static_cast<int>(mode));
    write_local("locked/a.txt", "a");
    write_local("locked/inner/b.txt", "b");
    write_local("open.txt", "o");
    testing::Recorder first;
    run(first);
    ASSERT_EQ(read_remote("locked/inner/b.txt"), "b");
    fs::permissions(local / "locked", mode);
    testing::run_unprivileged(temp.path(), [&] {
      testing::Recorder recorder;
      run(recorder);
      EXPECT_EQ(recorder.actions, Lines{"error scan locked: Permission denied (os error 13)"});
    });
    fs::permissions(local / "locked", perms::owner_all);
    EXPECT_EQ(read_remote("locked/a.txt"), "a");
    EXPECT_EQ(read_remote("locked/inner/b.txt"), "b");
    EXPECT_EQ(actions_of_next_pass(), Lines{});
  }
}

// Asked to stop, the pass ends before its next action with kPassCancelled; what it did stays
// recorded, and the next pass carries out only the rest.
TEST_P(SyncPassTest, CancelledPassStopsBetweenActionsAndTheNextDoesTheRest) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    write_local(name, name);
  testing::Recorder recorder;
  SyncProgress progress = recorder.progress();
  // Asked during transfers too: the stop comes once the first upload is on the server.
  progress.cancelled = [&] { return read_remote("a.txt") == std::optional<std::string>("a.txt"); };
  auto result = sync_pass(config, progress);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kPassCancelled);
  EXPECT_EQ(recorder.actions, Lines{"upload a.txt"});
  EXPECT_EQ(recorder.messages, (Lines{"Scanning…", "Applying 3 change(s)…"}));
  EXPECT_EQ(read_remote("a.txt"), "a.txt");
  EXPECT_FALSE(fs::exists(journal_path(local)));
  EXPECT_EQ(actions_of_next_pass(), (Lines{"upload b.txt", "upload c.txt"}));
  EXPECT_EQ(actions_of_next_pass(), Lines{});
}

// Temporary names are the client's own: on either side they are never synced, and those left in
// the folder or the state folder by an earlier process are removed.
TEST_P(SyncPassTest, TemporaryFilesAreNeverSyncedAndStaleOnesAreRemoved) {
  write_local(".vantu-tmp-99999-1", "left by a killed download");
  write_local("d/.vantu-tmp-5-0", "another");
  write_local(".vantu-sync/.vantu-tmp-3-3", "a state write cut off");
  write_local(".vantu-tmp-notes", "a user's own file");
  write_remote(".vantu-tmp-42-0", "on the server");
  testing::Recorder recorder;
  run(recorder);
  EXPECT_EQ(recorder.actions, (Lines{"mkdirRemote d", "upload .vantu-tmp-notes"}));
  for (const char* stale : {".vantu-tmp-99999-1", "d/.vantu-tmp-5-0", ".vantu-sync/.vantu-tmp-3-3"})
    EXPECT_FALSE(fs::exists(local / stale)) << stale;
  EXPECT_FALSE(remote_exists("d/.vantu-tmp-5-0"));
  EXPECT_EQ(read_remote(".vantu-tmp-42-0"), "on the server");
  EXPECT_FALSE(fs::exists(local / ".vantu-tmp-42-0"));
  remove_remote(".vantu-tmp-notes");
  write_local(".vantu-tmp-7-7", "stale again");
  EXPECT_EQ(actions_of_next_pass(), Lines{"deleteLocal .vantu-tmp-notes"});
  EXPECT_FALSE(fs::exists(local / ".vantu-tmp-7-7"));
  EXPECT_EQ(read_remote(".vantu-tmp-42-0"), "on the server");
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncPassTest, testing::all_servers(), testing::ServerKindName());

}  // namespace
}  // namespace vantu::sync
