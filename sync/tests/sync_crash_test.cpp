// Passes killed with SIGKILL in a child process at chosen points, and a second process on the
// same folder: the next pass resumes without a conflict, a temporary file or a difference left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "sync/file_io.hpp"
#include "sync/folder_lock.hpp"
#include "sync/tests/sync_model.hpp"
#include "sync/tests/sync_pass_fixture.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using testing::ModelTree;

// A child process running `body`; it ends with _exit, never returning into the test.
pid_t fork_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The child's wait status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool killed(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Waits, bounded, for `ready`; false when it never came.
bool wait_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

struct SyncCrashTest : testing::SyncFolderTest {
  // Both sides agree, then each changes in ways that need every kind of action but no conflict.
  void prepare() {
    server().reset();
    fs::remove_all(local);
    write_local("a.txt", "a");
    write_local("c.txt", "c");
    write_local("d/x.txt", "x");
    write_remote("b.txt", "b");
    write_remote("g.txt", "g");
    write_remote("d/y.txt", "y");
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(sync_pass(config, {}).has_value());
    write_local("a.txt", "a, changed locally");
    write_local("n.txt", "new locally");
    write_local("e/f.txt", "new locally in a new folder");
    fs::remove(local / "c.txt");
    write_remote("b.txt", "b, changed on the server");
    write_remote("r.txt", "new on the server");
    write_remote("d/z.txt", "new on the server in an old folder");
    remove_remote("g.txt");
  }

  // A pass in a child that SIGKILLs itself the `kill_at`th time it is asked whether to stop:
  // between actions, before the final listing and before the state writes.
  int pass_killed_at(int kill_at) {
    return wait_for(fork_child([&] {
      int asked = 0;
      SyncProgress progress;
      progress.cancelled = [&] {
        if (++asked == kill_at) ::raise(SIGKILL);
        return false;
      };
      return sync_pass(config, progress) ? 0 : 1;
    }));
  }

  fs::path remote_root() const { return server().path_of("Sync"); }

  std::vector<std::string> temporary_files_anywhere() const {
    std::vector<std::string> found = testing::temporary_files(local);
    for (const auto& path : testing::temporary_files(remote_root()))
      found.push_back("server: " + path);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(local / ".vantu-sync", error)) {
      if (is_temporary_name(entry.path().filename().string()))
        found.push_back(entry.path().string());
    }
    return found;
  }

  // The clean pass after a kill: no conflict, no temporary file, both sides as the changes made
  // them, and nothing left for a further pass.
  void expect_clean_pass_settles_everything() {
    auto summary = sync_pass(config, {});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->conflicts, 0u);
    EXPECT_TRUE(summary->conflict_copies.empty());
    EXPECT_EQ(summary->errors, 0u);
    EXPECT_EQ(temporary_files_anywhere(), std::vector<std::string>{});
    const ModelTree local_tree = testing::read_tree(local);
    EXPECT_EQ(local_tree, testing::read_tree(remote_root()));
    const ModelTree expected = {
        {"a.txt", {false, "a, changed locally"}},
        {"b.txt", {false, "b, changed on the server"}},
        {"d", {true, ""}},
        {"d/x.txt", {false, "x"}},
        {"d/y.txt", {false, "y"}},
        {"d/z.txt", {false, "new on the server in an old folder"}},
        {"e", {true, ""}},
        {"e/f.txt", {false, "new locally in a new folder"}},
        {"n.txt", {false, "new locally"}},
        {"r.txt", {false, "new on the server"}},
    };
    EXPECT_EQ(local_tree, expected);
    auto quiet = sync_pass(config, {});
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(summary_to_json(*quiet), summary_to_json(SyncSummary{}));
  }
};

TEST_F(SyncCrashTest, PassKilledAtAnyPointIsResumedWithoutConflicts) {
  // The pass is also asked while its transfers run, and how often depends on timing: the kill
  // points are spread over the questions a whole pass asks.
  prepare();
  int total = 0;
  SyncProgress counting;
  counting.cancelled = [&] {
    ++total;
    return false;
  };
  ASSERT_TRUE(sync_pass(config, counting).has_value());
  const int step = std::max(1, total / 40);
  for (int kill_at = 1; kill_at <= total; kill_at += step) {
    for (bool before_checkpoint : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "killed at question " << kill_at << " of " << total
                                        << (before_checkpoint ? ", before a checkpoint" : ""));
      prepare();
      const int status = pass_killed_at(kill_at);
      ASSERT_TRUE(killed(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
      if (before_checkpoint && killed(status)) testing::drop_last_result(local);
      expect_clean_pass_settles_everything();
      if (HasFailure()) return;
    }
  }
  prepare();
  const int status = pass_killed_at(std::numeric_limits<int>::max());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the pass was never let end";
  expect_clean_pass_settles_everything();
}

// Kills in the middle of a transfer, slowed down so that the kill lands while it runs: the
// download has begun to fill its temporary file, the upload has sent part of the file.
TEST_F(SyncCrashTest, PassKilledDuringATransferIsResumedWithoutConflicts) {
  struct Case {
    const char* name;
    std::function<void(SyncCrashTest&)> big_file;
    std::function<bool(SyncCrashTest&, pid_t)> under_way;
  };
  const std::string big(512 * 1024, 'b');
  const Case cases[] = {
      {"download", [&](SyncCrashTest& t) { t.write_remote("big.bin", big); },
       [](SyncCrashTest& t, pid_t) {
         for (const auto& path : testing::temporary_files(t.local)) {
           std::error_code error;
           if (fs::file_size(t.local / path, error) > 0) return true;
         }
         return false;
       }},
      {"upload", [&](SyncCrashTest& t) { t.write_local("big.bin", big); },
       [](SyncCrashTest& t, pid_t child) {
         std::error_code error;
         const fs::path file = t.local / "big.bin";
         for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", child), error)) {
           std::error_code unreadable;
           if (fs::read_symlink(fd.path(), unreadable) != file) continue;
           std::ifstream info(
               fmt::format("/proc/{}/fdinfo/{}", child, fd.path().filename().string()));
           std::string key;
           long long pos = 0;
           if (info >> key >> pos && key == "pos:" && pos > 0) return true;
         }
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    c.big_file(*this);
    SyncConfig slow = config;
    slow.upload_limit_bps = slow.download_limit_bps = 256 * 1024;
    const pid_t child = fork_child([&] { return sync_pass(slow, {}) ? 0 : 1; });
    const bool reached = wait_until([&] { return c.under_way(*this, child); });
    ::kill(child, SIGKILL);
    EXPECT_TRUE(killed(wait_for(child)));
    ASSERT_TRUE(reached) << "the transfer was never seen under way";
    auto summary = sync_pass(config, {});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->conflicts, 0u);
    EXPECT_EQ(temporary_files_anywhere(), std::vector<std::string>{});
    EXPECT_EQ(read_local("big.bin"), big);
    EXPECT_EQ(read_remote("big.bin"), big);
    EXPECT_EQ(testing::read_tree(local), testing::read_tree(remote_root()));
  }
}

// While another process holds the folder, a pass fails at once with a clear message and touches
// nothing; once it is free, the pass runs.
TEST_F(SyncCrashTest, SecondProcessOnTheFolderIsRefused) {
  write_local("a.txt", "a");
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = fork_child([&] {
    auto lock = FolderLock::acquire(local);
    char byte = lock ? 'y' : 'n';
    if (::write(from_child[1], &byte, 1) != 1 || !lock) return 1;
    return ::read(to_child[0], &byte, 1) == 1 ? 0 : 1;
  });
  char held = 0;
  ASSERT_EQ(::read(from_child[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  auto refused = sync_pass(config, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "another process is syncing this folder");
  EXPECT_FALSE(remote_exists("a.txt"));
  EXPECT_FALSE(fs::exists(journal_path(local)));

  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  EXPECT_TRUE(WIFEXITED(wait_for(child)));
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    ::close(fd);
  auto summary = sync_pass(config, {});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->uploaded, 1u);
  EXPECT_EQ(read_remote("a.txt"), "a");
}

}  // namespace
}  // namespace vantu::sync
