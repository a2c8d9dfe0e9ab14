#include "sync/file_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;

struct FileIoTest : testing::Test {
  fs::path dir = fs::path(testing::TempDir()) / ("file_io_" + std::to_string(::getpid()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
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

}  // namespace
}  // namespace vantu::sync
