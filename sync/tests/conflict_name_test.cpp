#include "sync/conflict_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sync/clock.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

// 2026-01-02 03:04:05.678 UTC.
constexpr uint64_t kStampMs = 1767323045678;

struct ConflictNameTest : ::testing::Test {
  TempFolder temp{"conflict_name"};
  fs::path dir = temp.path();

  void touch(const std::string& relative) {
    fs::create_directories((dir / relative).parent_path());
    std::ofstream(dir / relative) << "x";
  }
};

TEST_F(ConflictNameTest, SplitsAtTheLastDotOfTheLastSegment) {
  struct Case {
    const char* path;
    const char* copy;
  };
  const Case cases[] = {
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z).txt"},
      {"b.tar.gz", "b.tar (conflict 2026-01-02T03-04-05Z).gz"},
      {"Makefile", "Makefile (conflict 2026-01-02T03-04-05Z)"},
      {"dir.d/file", "dir.d/file (conflict 2026-01-02T03-04-05Z)"},
      {".env", " (conflict 2026-01-02T03-04-05Z).env"},
      {"sub/.env", "sub/ (conflict 2026-01-02T03-04-05Z).env"},
      {"trailing.", "trailing (conflict 2026-01-02T03-04-05Z)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(conflict_copy_name(c.path, dir, {}, kStampMs), c.copy);
  }
}

TEST_F(ConflictNameTest, StampIsZeroPaddedUtc) {
  EXPECT_EQ(conflict_copy_name("a", dir, {}, 0), "a (conflict 1970-01-01T00-00-00Z)");
  EXPECT_EQ(conflict_copy_name("a", dir, {}, 951868799999), "a (conflict 2000-02-29T23-59-59Z)");
}

TEST_F(ConflictNameTest, TakesTheNextFreeNumberWhenANameIsTaken) {
  const std::string first = "docs/a (conflict 2026-01-02T03-04-05Z).txt";
  const std::string second = "docs/a (conflict 2026-01-02T03-04-05Z 2).txt";
  const std::string third = "docs/a (conflict 2026-01-02T03-04-05Z 3).txt";
  struct Case {
    const char* name;
    std::vector<std::string> local;
    std::vector<std::string> remote;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"local file exists", {first}, {}, second},
      {"remote listing has it", {}, {first}, second},
      {"both sides have it", {first}, {first}, second},
      {"taken twice, once on each side", {first}, {second}, third},
      {"only a later number taken", {second}, {}, first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "docs");
    RemoteListing remote;
    for (const auto& path : c.remote)
      remote[path] = RemoteEntry{path, "e", 1, false};
    for (const auto& path : c.local)
      touch(path);
    EXPECT_EQ(conflict_copy_name("docs/a.txt", dir, remote, kStampMs), c.expected);
  }
}

// A name too long with the suffix loses whole characters from its stem; the extension stays
// unless it alone leaves no room.
TEST_F(ConflictNameTest, ShortensTheStemToFitANameInto255Bytes) {
  const std::string e = "\u00e9";  // two bytes
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
      out += text;
    return out;
  };
  constexpr std::string_view suffix = " (conflict 2026-01-02T03-04-05Z)";
  struct Case {
    std::string path;
    std::string copy;
  };
  const Case cases[] = {
      {repeat("a", 219) + ".txt", repeat("a", 219) + std::string(suffix) + ".txt"},
      {repeat("a", 220) + ".txt", repeat("a", 219) + std::string(suffix) + ".txt"},
      {"d/" + repeat(e, 123) + "a.txt", "d/" + repeat(e, 109) + std::string(suffix) + ".txt"},
      {"d/a" + repeat(e, 123) + ".txt", "d/a" + repeat(e, 109) + std::string(suffix) + ".txt"},
      {"." + repeat("x", 240), ("." + repeat("x", 240)).substr(0, 223) + std::string(suffix)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto copy = conflict_copy_name(c.path, dir, {}, kStampMs);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(*copy, c.copy);
    EXPECT_LE(fs::path(*copy).filename().string().size(), 255u);
    EXPECT_TRUE(is_conflict_copy_of(c.path, *copy));
  }
}

TEST_F(ConflictNameTest, RecognisesOnlyTheCopyNamesOfAPath) {
  struct Case {
    std::string path;
    std::string copy;
    bool is_copy;
  };
  const Case cases[] = {
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z).txt", true},
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z 12).txt", true},
      {"Makefile", "Makefile (conflict 1999-12-31T23-59-59Z)", true},
      {".env", " (conflict 2026-01-02T03-04-05Z).env", true},
      {"a (conflict 2026-01-02T03-04-05Z).txt",
       "a (conflict 2026-01-02T03-04-05Z) (conflict 2026-01-03T03-04-05Z).txt", true},
      {"docs/a.txt", "docs/a.txt", false},
      {"docs/a.txt", "", false},
      {"docs/a.txt", "docs", false},
      {"docs/a.txt", "a (conflict 2026-01-02T03-04-05Z).txt", false},
      {"docs/a.txt", "other/a (conflict 2026-01-02T03-04-05Z).txt", false},
      {"docs/a.txt", "docs/b (conflict 2026-01-02T03-04-05Z).txt", false},
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z).md", false},
      {"docs/a.txt", "docs/a (conflict 2026-1-02T03-04-05Z).txt", false},
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z 1).txt", false},
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z 02).txt", false},
      {"docs/a.txt", "docs/a (conflict 2026-01-02T03-04-05Z)x.txt", false},
      {"docs/a.txt", "docs/ (conflict 2026-01-02T03-04-05Z).txt", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_conflict_copy_of(c.path, c.copy), c.is_copy) << c.path << " / " << c.copy;
}

TEST_F(ConflictNameTest, ADanglingLinkTakesTheName) {
  fs::create_symlink(dir / "nowhere", dir / "a (conflict 2026-01-02T03-04-05Z)");
  EXPECT_EQ(conflict_copy_name("a", dir, {}, kStampMs), "a (conflict 2026-01-02T03-04-05Z 2)");
}

TEST_F(ConflictNameTest, FailsForAPathThatLeavesTheFolder) {
  EXPECT_FALSE(conflict_copy_name("../a", dir, {}, kStampMs).has_value());
}

TEST_F(ConflictNameTest, WithoutATimeUsesTheClock) {
  uint64_t before = now_ms();
  auto name = conflict_copy_name("a", dir, {});
  uint64_t after = now_ms();
  ASSERT_TRUE(name.has_value());
  // The stamp names the second of one of the two readings around the call.
  auto at = [&](uint64_t ms) { return conflict_copy_name("a", dir, {}, ms).value(); };
  EXPECT_TRUE(*name == at(before) || *name == at(after)) << *name;
}

}  // namespace
}  // namespace vantu::sync
