#include "base/relative_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantu::base {
namespace {

std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for_each_segment(path, [&](std::string_view segment) {
    out.emplace_back(segment);
    return true;
  });
  return out;
}

using List = std::vector<std::string>;

TEST(RelativePath, SegmentsLeaveOutEmptyOnes) {
  const std::pair<std::string_view, List> cases[] = {
      {"", {}},
      {"/", {}},
      {"a", {"a"}},
      {"Docs/a.txt", {"Docs", "a.txt"}},
      {"/a//b/", {"a", "b"}},
      {" / ", {" ", " "}},    // blanks are names; only a caller trims
      {"../.", {"..", "."}},  // nor does it read dots: a caller decides what they mean
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(segments(path), expected) << '"' << path << '"';
}

TEST(RelativePath, AVisitThatSaysNoEndsTheWalk) {
  List seen;
  const bool whole = for_each_segment(std::string_view("a/stop/c"), [&](std::string_view s) {
    seen.emplace_back(s);
    return s != "stop";
  });
  EXPECT_FALSE(whole);
  EXPECT_EQ(seen, (List{"a", "stop"}));

  std::u32string got;
  EXPECT_TRUE(for_each_segment(std::u32string_view(U"\u00e9//\u4e2d"), [&](std::u32string_view s) {
    got.append(s).push_back(U'|');
    return true;
  }));
  EXPECT_EQ(got, U"\u00e9|\u4e2d|");
}

TEST(RelativePath, ParentAndName) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"a/b/c", "a/b", "c"}, {"a", "", "a"}, {"", "", ""}, {"a/", "a", ""}, {"/a", "", "a"}};
  for (const auto& [path, parent, name] : cases) {
    EXPECT_EQ(parent_of(path), parent) << path;
    EXPECT_EQ(name_of(path), name) << path;
  }
}

}  // namespace
}  // namespace vantu::base
