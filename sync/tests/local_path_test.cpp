#include <gtest/gtest.h>

#include <string>

#include "sync/local_entry.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(LocalPathTest, AppendsPlainSegmentsAndDropsEmptyOnes) {
  struct Case {
    std::string relative;
    fs::path expected;
  };
  const fs::path base = "/home/u/Vantu";
  const Case cases[] = {
      {"a", base / "a"},           {"a/b/c.txt", base / "a" / "b" / "c.txt"},
      {"a//b/", base / "a" / "b"}, {"/a", base / "a"},
      {"...", base / "..."},       {"..a/b..", base / "..a" / "b.."},
      {"C:x", base / "C:x"},       {"a\\..\\b", base / "a\\..\\b"},
      {" /~", base / " " / "~"},
  };
  for (const Case& c : cases) {
    auto result = local_path(base, c.relative);
    ASSERT_TRUE(result.has_value()) << c.relative << ": " << result.error();
    EXPECT_EQ(result->native(), c.expected.native()) << c.relative;
  }
}

TEST(LocalPathTest, RefusesSegmentsThatAreNotPlainNames) {
  struct Case {
    std::string relative;
    std::string error;
  };
  const Case cases[] = {
      {"..", R"(unsafe path segment ".." in ..)"},
      {"a/../b", R"(unsafe path segment ".." in a/../b)"},
      {"a/b/..", R"(unsafe path segment ".." in a/b/..)"},
      {"./a", R"(unsafe path segment "." in ./a)"},
      {"a//./b", R"(unsafe path segment "." in a//./b)"},
      {"a/x\0y/b"s, R"(unsafe path segment "x\0y" in a/x\0y/b)"},
      {"", R"(path "" names the local folder itself)"},
      {"//", R"(path "//" names the local folder itself)"},
  };
  for (const Case& c : cases) {
    auto result = local_path("/home/u/Vantu", c.relative);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(LocalPathTest, DepthCountsNonEmptySegments) {
  struct Case {
    std::string relative;
    size_t depth;
  };
  const Case cases[] = {{"", 0}, {"/", 0}, {"a", 1}, {"a/b/c", 3}, {"a//b/", 2}, {"//x//", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(path_depth(c.relative), c.depth) << c.relative;
}

}  // namespace
}  // namespace vantu::sync
