#include "sync/folder_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace vantu::sync
