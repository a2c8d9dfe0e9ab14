#include "sync/file_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

struct FileIoTest : ::testing::Test {
  TempFolder temp{"file_io"};
  fs::path dir = temp.path();
};

TEST_F(FileIoTest, AtomicWriteReplacesWholeContentAndLeavesNoTemporaryFile) {
  auto path = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(path, std::string(10000, 'x')).has_value());
  ASSERT_TRUE(write_file_atomic(path, "short").has_value());
  EXPECT_EQ(read_file(path).value(), "short");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FileIoTest, ErrorsCarryTheSystemTextAndCode) {
  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto into_missing_folder = write_file_atomic(dir / "no" / "file", "x");
  ASSERT_FALSE(into_missing_folder.has_value());
  EXPECT_EQ(into_missing_folder.error(), "No such file or directory (os error 2)");
}

// Whatever the target's name, the temporary name is short, recognised as the client's own, and
// never one that is already taken.
TEST_F(FileIoTest, TemporaryNamesAreShortOwnAndFree) {
  const fs::path target = dir / std::string(255, 'n');
  const fs::path first = temporary_sibling(target);
  EXPECT_EQ(first.parent_path(), dir);
  EXPECT_LE(first.filename().string().size(), 40u);
  EXPECT_TRUE(is_temporary_name(first.filename().string()));
  ASSERT_TRUE(write_file_atomic(first, "left over").has_value());
  // A name of an earlier process of the same number, found again by a restarted counter.
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 64; ++n)
    ASSERT_TRUE(write_file_atomic(dir / (".vantu-tmp-" + pid + "-" + std::to_string(n)), "x"));
  const fs::path next = temporary_sibling(target);
  EXPECT_FALSE(fs::exists(next));
  EXPECT_TRUE(write_file_atomic(target, "written").has_value());

  for (const char* name : {".vantu-tmp-12-0", "sub/.vantu-tmp-7-31"})
    EXPECT_TRUE(is_temporary_path(name)) << name;
  for (const char* name : {".vantu-tmp-", ".vantu-tmp-12", ".vantu-tmp-12-", ".vantu-tmp-1x-2",
                           ".vantu-tmp-1-2.txt", "vantu-tmp-1-2", ".vantu-tmp-1-2/a", ".a.1-2.tmp"})
    EXPECT_FALSE(is_temporary_path(name)) << name;
}

}  // namespace
}  // namespace vantu::sync
