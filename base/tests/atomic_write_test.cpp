#include "base/atomic_write.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vantu::base {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("base-atomic-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Everything in the folder but `kept`: what a failed write left behind.
  std::vector<fs::path> others(const fs::path& kept) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path() != kept) found.push_back(entry.path());
    return found;
  }

  fs::path folder_;
};

TEST_F(AtomicWrite, WritesANewFileAndReplacesAnOldOneWithTheGivenMode) {
  const fs::path target = folder_ / "state.json";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomic(target, folder_ / ".tmp-1", "first", 0644));
  ASSERT_TRUE(write_file_atomic(target, folder_ / ".tmp-2", "second, longer", 0600));
  ::umask(old_mask);
  EXPECT_EQ(contents(target), "second, longer");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(others(target).empty());
}

TEST_F(AtomicWrite, AFailedRenameLeavesTheOldItemAndNoTemporary) {
  // A folder with something in it cannot be replaced by a file.
  const fs::path target = folder_ / "in-the-way";
  fs::create_directories(target / "inside");
  auto written = write_file_atomic(target, folder_ / ".tmp", "new", 0644);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(others(target).empty());
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path target = folder_ / "state.json";
  std::ofstream(target) << "old";
  // A file-size limit makes the write itself fail part of the way, with EFBIG and no signal.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file_atomic(target, folder_ / ".tmp", std::string(100, 'x'), 0644);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(contents(target), "old");
  EXPECT_TRUE(others(target).empty());
}

TEST_F(AtomicWrite, ATakenTemporaryNameOrAMissingFolderIsAnErrorThatTouchesNothing) {
  const fs::path target = folder_ / "state.json";
  const fs::path taken = folder_ / ".tmp";
  std::ofstream(taken) << "someone else's";
  auto written = write_file_atomic(target, taken, "new", 0644);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File exists (os error 17)");
  EXPECT_EQ(contents(taken), "someone else's");
  EXPECT_FALSE(fs::exists(target));

  auto missing = write_file_atomic(folder_ / "no" / "file", folder_ / "no" / ".tmp", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(AtomicWrite, AReplacementDroppedUnfinishedRemovesItsTemporary) {
  const fs::path target = folder_ / "download";
  std::ofstream(target) << "old";
  {
    auto file = AtomicFile::create(target, folder_ / ".tmp", 0666);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("half of it"));
    AtomicFile moved(std::move(*file));  // the moved-from one must not remove it
    EXPECT_TRUE(fs::exists(folder_ / ".tmp"));
    ASSERT_TRUE(moved.finish());
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_TRUE(others(target).empty());

  auto file = AtomicFile::create(target, folder_ / ".tmp", 0666);
  ASSERT_TRUE(file && file->write("whole") && file->finish() && file->replace());
  EXPECT_EQ(contents(target), "whole");
  EXPECT_TRUE(others(target).empty());
}

}  // namespace
}  // namespace vantu::base
