#include "sync/folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

using namespace std::chrono_literals;

TEST(FolderLockTest, SameFolderSpeltDifferentlyWaitsForTheHolder) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "lock_a";
  std::atomic<bool> released = false;
  bool released_before_taken = false;
  std::optional<FolderLock> first(std::in_place, dir);
  std::thread second([&] {
    FolderLock lock(dir / "sub" / ".." / "");
    released_before_taken = released;
  });
  released = true;
  first.reset();
  second.join();
  EXPECT_TRUE(released_before_taken);
}

// Takes the lock of `dir` on a thread of its own and notes whether `released` was set by then.
struct Waiter {
  Waiter(const std::filesystem::path& dir, const std::atomic<bool>& released)
      : thread([this, dir, &released] {
          FolderLock lock(dir);
          released_before_taken = released;
          taken.set_value();
        }) {}
  ~Waiter() { thread.join(); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  bool taken_within_a_minute() { return done.wait_for(60s) == std::future_status::ready; }

  bool released_before_taken = false;
  std::promise<void> taken;
  std::future<void> done = taken.get_future();
  std::thread thread;
};

TEST(FolderLockTest, OtherFoldersAndMovedLocksDoNotWait) {
  const std::filesystem::path base = ::testing::TempDir();
  std::optional<FolderLock> a(std::in_place, base / "lock_b");
  std::optional<FolderLock> b(std::in_place, base / "lock_c");
  const std::atomic<bool> nothing_released = false;
  {
    Waiter other(base / "lock_e", nothing_released);
    const bool taken = other.taken_within_a_minute();
    EXPECT_TRUE(taken) << "the lock of another folder waited for the holders of two others";
    if (!taken) {
      a.reset();  // so that the waiter can end
      b.reset();
      return;
    }
  }

  // A move hands the hold on: destroying what was moved from lets nothing go; assigning over a
  // lock lets that one go and holds the new one.
  std::atomic<bool> b_released = false, c_released = false;
  std::optional<FolderLock> moved(std::in_place, std::move(*a));
  a.reset();
  Waiter on_b(base / "lock_b", b_released);
  Waiter on_c(base / "lock_c", c_released);
  b_released = true;
  *moved = std::move(*b);
  EXPECT_TRUE(on_b.taken_within_a_minute());
  b.reset();
  c_released = true;
  moved.reset();
  EXPECT_TRUE(on_c.taken_within_a_minute());
  EXPECT_TRUE(on_b.released_before_taken) << "lock_b was let go before its holder went";
  EXPECT_TRUE(on_c.released_before_taken) << "lock_c was let go before its holder went";
}

// The lock file keeps other processes out: a pass's acquire fails at once with a clear message,
// a resolution's constructor waits until the other process lets go.
TEST(FolderLockTest, AnotherProcessRefusesAcquireAndMakesTheConstructorWait) {
  const vantu::testing::TempFolder temp("lock_d");
  const std::filesystem::path dir = temp.path();
  std::filesystem::create_directories(dir / ".vantu-sync");
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = FolderLock::acquire(dir);
    char byte = lock ? 'y' : 'n';
    if (::write(from_child[1], &byte, 1) != 1 || !lock) ::_exit(1);
    ::_exit(::read(to_child[0], &byte, 1) == 1 ? 0 : 1);
  }
  char held = 0;
  ASSERT_EQ(::read(from_child[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  auto refused = FolderLock::acquire(dir);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "another process is syncing this folder");

  std::atomic<bool> released = false;
  bool released_before_taken = false;
  std::thread waiter([&] {
    FolderLock lock(dir);
    released_before_taken = released;
  });
  released = true;
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  waiter.join();
  EXPECT_TRUE(released_before_taken);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    ::close(fd);
}

}  // namespace
}  // namespace vantu::sync
