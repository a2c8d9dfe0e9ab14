#include "sync/folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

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

TEST(FolderLockTest, OtherFoldersAndMovedLocksDoNotWait) {
  const std::filesystem::path base = ::testing::TempDir();
  FolderLock a(base / "lock_b");
  FolderLock b(base / "lock_c");
  FolderLock moved = std::move(a);
  moved = std::move(b);  // releases lock_b
  FolderLock again(base / "lock_b");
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
