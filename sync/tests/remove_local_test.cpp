#include "sync/remove_local.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sync/tests/unprivileged.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

struct RemoveLocalTest : ::testing::Test {
  TempFolder temp{"remove_local"};
  fs::path root = temp.path();
  fs::path outside = root / "outside";
  void SetUp() override {
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "inner" / "keep.txt") << "keep";
  }
  bool outside_intact() { return fs::is_regular_file(outside / "inner" / "keep.txt"); }
};

TEST_F(RemoveLocalTest, MissingItemCountsAsRemoved) {
  EXPECT_TRUE(remove_local(root, "missing").has_value());
}

TEST_F(RemoveLocalTest, ReportsAPathThatCannotBeExamined) {
  std::ofstream(root / "file") << "x";
  auto removed = remove_local(root, "file/below");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(root / "file"));
}

TEST_F(RemoveLocalTest, RemovesATreeButNotWhatItsLinksPointAt) {
  fs::path tree = root / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f.txt") << "x";
  std::ofstream(tree / "top.txt") << "x";
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "inner" / "keep.txt", tree / "to-file");
  fs::create_symlink(root / "nowhere", tree / "dangling");
  ASSERT_TRUE(remove_local(root, "tree").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(outside_intact());
}

TEST_F(RemoveLocalTest, RemovesALinkToADirectoryItself) {
  fs::path link = root / "link";
  fs::create_directory_symlink(outside, link);
  ASSERT_TRUE(remove_local(root, "link").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(outside_intact());
}

TEST_F(RemoveLocalTest, RemovesAFile) {
  fs::path file = root / "f";
  std::ofstream(file) << "x";
  ASSERT_TRUE(remove_local(root, "f").has_value());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RemoveLocalTest, RefusesTheFolderItselfAndPathsLeavingIt) {
  struct Case {
    std::string relative;
    std::string error;
  };
  const Case cases[] = {
      {"", R"(path "" names the local folder itself)"},
      {"/", R"(path "/" names the local folder itself)"},
      {"outside/..", R"(unsafe path segment ".." in outside/..)"},
      {"../remove_local", R"(unsafe path segment ".." in ../remove_local)"},
  };
  for (const Case& c : cases) {
    auto removed = remove_local(outside, c.relative);
    ASSERT_FALSE(removed.has_value()) << c.relative;
    EXPECT_EQ(removed.error(), c.error);
    EXPECT_TRUE(outside_intact()) << c.relative;
  }
}

TEST_F(RemoveLocalTest, ReportsWhatCannotBeRemoved) {
  fs::path locked = root / "locked";
  fs::create_directories(locked / "sub");
  std::ofstream(locked / "sub" / "f") << "x";
  fs::permissions(locked / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  testing::run_unprivileged(root, [&] {
    auto removed = remove_local(root, "locked");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "Permission denied (os error 13)");
  });
  fs::permissions(locked / "sub", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(locked / "sub" / "f"));
}

}  // namespace
}  // namespace vantu::sync
