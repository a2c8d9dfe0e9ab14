#include "sync/conflict_resolution.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sync/state_files.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/sync_pass_fixture.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct ConflictResolutionTest : testing::SyncFolderTest {
  // A first pass over "a.txt" held on both sides: returns the copy's name.
  std::string make_file_conflict() {
    write_local("a.txt", "local version");
    write_remote("a.txt", "server version");
    auto summary = sync_pass(config, {});
    EXPECT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->conflict_copies.size(), 1u);
    return summary->conflict_copies.at(0);
  }
  Lines next_pass_actions() {
    testing::Recorder recorder;
    auto summary = sync_pass(config, recorder.progress());
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return recorder.actions;
  }
};

TEST_F(ConflictResolutionTest, PathWithoutEntryIsAnError) {
  EXPECT_EQ(resolve_conflict(config, "nothing.txt", Resolution::KeepBoth).error(),
            "no unresolved conflict for nothing.txt");
  EXPECT_FALSE(fs::exists(local));
}

TEST_F(ConflictResolutionTest, EachChoiceLeavesBothSidesInSync) {
  struct Case {
    Resolution resolution;
    std::string kind;
    std::optional<std::string> content_at_path;
    bool copy_kept;
  };
  for (const Case& c : {Case{Resolution::KeepLocal, "resolveKeepLocal", "local version", false},
                        Case{Resolution::KeepRemote, "resolveKeepRemote", "server version", false},
                        Case{Resolution::KeepBoth, "resolveKeepBoth", "server version", true}}) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(local);
    server().reset();
    const std::string copy = make_file_conflict();
    write_local("other.txt", "o");  // a later local change stays unseen by the journal
    ASSERT_TRUE(resolve_conflict(config, "a.txt", c.resolution)) << c.kind;
    EXPECT_EQ(read_local("a.txt"), c.content_at_path);
    EXPECT_EQ(read_remote("a.txt"), c.content_at_path);
    EXPECT_EQ(fs::exists(local / copy), c.copy_kept);
    EXPECT_EQ(remote_exists(copy), c.copy_kept);
    EXPECT_TRUE(load_conflicts(local).empty());
    EXPECT_EQ(load_activity(local).back().kind, c.kind);
    EXPECT_EQ(load_activity(local).back().path, "a.txt");
    EXPECT_FALSE(load_journal(local).contains("other.txt"));
    EXPECT_EQ(next_pass_actions(), (Lines{"upload other.txt"}));
  }
}

// Against a server that lists no entity tags.
struct ConflictResolutionWithoutTagsTest : ConflictResolutionTest {
  testing::ServerKind server_kind() const override { return testing::ServerKind::Nginx; }
};

// The journal entries a resolution refreshes keep a token that vouches for no content (here one
// ahead of the server's clock) as checked by content: a rewrite that keeps the token is seen.
TEST_F(ConflictResolutionWithoutTagsTest, RacyTokensAreJournalledForACheckByContent) {
  make_file_conflict();
  const fs::path remote_file = server().path_of("Sync/a.txt");
  const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
  fs::last_write_time(remote_file, ahead);
  ASSERT_TRUE(resolve_conflict(config, "a.txt", Resolution::KeepBoth));
  write_remote("a.txt", "SERVER VERSION");
  fs::last_write_time(remote_file, ahead);
  EXPECT_EQ(next_pass_actions(), (Lines{"download a.txt"}));
  EXPECT_EQ(read_local("a.txt"), "SERVER VERSION");
}

TEST_F(ConflictResolutionTest, KeepRemoteSucceedsWhenTheCopyIsAlreadyGone) {
  const std::string copy = make_file_conflict();
  fs::remove(local / copy);
  remove_remote(copy);
  ASSERT_TRUE(resolve_conflict(config, "a.txt", Resolution::KeepRemote));
  EXPECT_TRUE(load_conflicts(local).empty());
  EXPECT_EQ(next_pass_actions(), Lines{});
}

TEST_F(ConflictResolutionTest, FolderCopyCannotBeKeptAsTheFileButCanBeDiscarded) {
  write_remote("p", "remote file");
  write_local("p/y.txt", "y");
  auto summary = sync_pass(config, {});
  ASSERT_TRUE(summary.has_value());
  const std::string copy = summary->conflict_copies.at(0);
  EXPECT_EQ(resolve_conflict(config, "p", Resolution::KeepLocal).error(),
            "Is a directory (os error 21)");
  ASSERT_EQ(load_conflicts(local).size(), 1u);
  EXPECT_EQ(read_local("p"), "remote file");
  ASSERT_TRUE(resolve_conflict(config, "p", Resolution::KeepRemote));
  EXPECT_FALSE(fs::exists(local / copy));
  EXPECT_TRUE(load_conflicts(local).empty());
  EXPECT_EQ(next_pass_actions(), Lines{});
}

TEST_F(ConflictResolutionTest, WaitsForARunningPassAndKeepsWhatItMerged) {
  make_file_conflict();
  write_local("b.txt", "b local");
  write_remote("b.txt", "b server");
  std::thread resolution;
  std::atomic<bool> resolved = false;
  bool resolved_during_pass = false;
  SyncProgress progress{{}, [&](std::string_view kind, std::string_view) {
                          if (kind == "error") return;
                          if (!resolution.joinable()) {
                            resolution = std::thread([&] {
                              EXPECT_TRUE(resolve_conflict(config, "a.txt", Resolution::KeepBoth));
                              resolved = true;
                            });
                          }
                          resolved_during_pass = resolved_during_pass || resolved;
                        }};
  auto summary = sync_pass(config, progress);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  resolution.join();
  EXPECT_FALSE(resolved_during_pass);
  auto conflicts = load_conflicts(local);
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].path, "b.txt");
  EXPECT_EQ(load_activity(local).back().kind, "resolveKeepBoth");
}

}  // namespace
}  // namespace vantu::sync
