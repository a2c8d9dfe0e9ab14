#include "base/unique_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/temp_folder.hpp"

namespace vantu::base {
namespace {

namespace fs = std::filesystem;

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

class UniqueDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "sub");
    std::ofstream(folder_ / "file") << "x";
  }

  static std::set<std::string> names(DIR* dir) {
    std::set<std::string> out;
    while (const dirent* entry = ::readdir(dir))
      out.insert(entry->d_name);
    return out;
  }

  const vantu::testing::TempFolder temp_{"base-dir"};
  const fs::path& folder_ = temp_.path();
};

TEST_F(UniqueDirTest, TheStreamOwnsTheDescriptorAndClosesItWhenItGoes) {
  int raw;
  {
    UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    raw = fd.get();
    auto dir = open_dir(std::move(fd));
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(::dirfd(dir->get()), raw);
    EXPECT_EQ(names(dir->get()), (std::set<std::string>{".", "..", "file", "sub"}));
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  auto by_path = open_dir(folder_ / "sub");
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_EQ(names(by_path->get()), (std::set<std::string>{".", ".."}));
}

TEST_F(UniqueDirTest, AFailureGivesItsErrnoAndLeavesNoDescriptorOpen) {
  UniqueFd file(::open((folder_ / "file").c_str(), O_RDONLY | O_CLOEXEC));
  const int raw = file.get();
  ASSERT_TRUE(file);
  EXPECT_EQ(open_dir(std::move(file)), std::unexpected(ENOTDIR));
  EXPECT_FALSE(is_open(raw));

  EXPECT_EQ(open_dir(folder_ / "absent"), std::unexpected(ENOENT));
  EXPECT_EQ(open_dir(folder_ / "file"), std::unexpected(ENOTDIR));
}

TEST_F(UniqueDirTest, ClosingKeepsErrno) {
  auto dir = open_dir(folder_);
  ASSERT_TRUE(dir);
  errno = EACCES;
  dir->reset();
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace vantu::base
