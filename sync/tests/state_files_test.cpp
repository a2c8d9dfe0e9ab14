#include "sync/state_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/file_io.hpp"
#include "sync/journal_rebuild.hpp"
#include "sync/sync_plan.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

struct StateFilesTest : ::testing::Test {
  TempFolder temp{"state_files"};
  fs::path root = temp.path();
  fs::path dir = root / "local";
  void SetUp() override { fs::create_directories(dir); }

  void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomic(path, text).has_value());
  }
  std::string text_of(const fs::path& path) { return read_file(path).value_or("<unreadable>"); }
};

std::vector<ActivityEntry> numbered_activity(uint64_t first, uint64_t count) {
  std::vector<ActivityEntry> entries;
  for (uint64_t i = first; i < first + count; ++i)
    entries.push_back(ActivityEntry::make(i, "upload", "f" + std::to_string(i)));
  return entries;
}

TEST_F(StateFilesTest, PathsLieInTheStateFolderAndCreateNothing) {
  EXPECT_EQ(journal_path(dir), dir / ".vantu-sync" / "journal.json");
  EXPECT_EQ(pairing_path(dir), dir / ".vantu-sync" / "pairing.json");
  EXPECT_EQ(activity_path(dir), dir / ".vantu-sync" / "activity.json");
  EXPECT_EQ(conflicts_path(dir), dir / ".vantu-sync" / "conflicts.json");
  EXPECT_FALSE(fs::exists(dir / ".vantu-sync"));
}

TEST_F(StateFilesTest, JournalIsWrittenInByteOrderWithDirectoriesAsTypeOnly) {
  Journal journal{
      {"z", {EntryKind::File, "\"e1\"", 12, 1700000000123}},
      {"\xC3\xA9", {EntryKind::File, "", 3, 5}},
      {"docs", {EntryKind::Dir, "", 0, 0}},
      {"a\\b", {EntryKind::File, "t", 0, 0}},
  };
  ASSERT_TRUE(save_journal(dir, journal).has_value());
  EXPECT_EQ(text_of(journal_path(dir)),
            "{\n"
            "  \"a\\\\b\": {\n"
            "    \"type\": \"file\",\n"
            "    \"etag\": \"t\",\n"
            "    \"size\": 0,\n"
            "    \"localMtime\": 0\n"
            "  },\n"
            "  \"docs\": {\n"
            "    \"type\": \"dir\",\n"
            "    \"size\": 0,\n"
            "    \"localMtime\": 0\n"
            "  },\n"
            "  \"z\": {\n"
            "    \"type\": \"file\",\n"
            "    \"etag\": \"\\\"e1\\\"\",\n"
            "    \"size\": 12,\n"
            "    \"localMtime\": 1700000000123\n"
            "  },\n"
            "  \"\xC3\xA9\": {\n"
            "    \"type\": \"file\",\n"
            "    \"size\": 3,\n"
            "    \"localMtime\": 5\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_journal(dir), journal);
}

TEST_F(StateFilesTest, OtherFilesAreWrittenInTheirExactForm) {
  ASSERT_TRUE(save_pairing(dir, {"https://cloud.example", "me@example.com", "/Drive"}).has_value());
  EXPECT_EQ(text_of(pairing_path(dir)),
            "{\n"
            "  \"serverUrl\": \"https://cloud.example\",\n"
            "  \"email\": \"me@example.com\",\n"
            "  \"remoteBase\": \"/Drive\"\n"
            "}");

  std::vector<Conflict> conflicts{{"a.txt", "a (conflict 2026-01-02T03-04-05Z).txt", 17}};
  ASSERT_TRUE(save_conflicts(dir, conflicts).has_value());
  EXPECT_EQ(text_of(conflicts_path(dir)),
            "[\n"
            "  {\n"
            "    \"path\": \"a.txt\",\n"
            "    \"conflictCopy\": \"a (conflict 2026-01-02T03-04-05Z).txt\",\n"
            "    \"detectedMs\": 17\n"
            "  }\n"
            "]");
  EXPECT_EQ(load_conflicts(dir), conflicts);

  std::vector<ActivityEntry> activity{ActivityEntry::make(5, "upload", "a.txt"),
                                      {6, "error", "", "upload a.txt: boom\n"}};
  ASSERT_TRUE(append_activity(dir, activity).has_value());
  EXPECT_EQ(text_of(activity_path(dir)),
            "[\n"
            "  {\n"
            "    \"tsMs\": 5,\n"
            "    \"kind\": \"upload\",\n"
            "    \"path\": \"a.txt\"\n"
            "  },\n"
            "  {\n"
            "    \"tsMs\": 6,\n"
            "    \"kind\": \"error\",\n"
            "    \"detail\": \"upload a.txt: boom\\n\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(load_activity(dir), activity);
}

TEST_F(StateFilesTest, EmptyValuesAreWrittenAsEmptyContainersAndKeys) {
  ASSERT_TRUE(save_journal(dir, {}).has_value());
  EXPECT_EQ(text_of(journal_path(dir)), "{}");
  ASSERT_TRUE(save_conflicts(dir, {}).has_value());
  EXPECT_EQ(text_of(conflicts_path(dir)), "[]");
  ASSERT_TRUE(save_pairing(dir, {}).has_value());
  EXPECT_EQ(text_of(pairing_path(dir)),
            "{\n  \"serverUrl\": \"\",\n  \"email\": \"\",\n  \"remoteBase\": \"\"\n}");
  EXPECT_EQ(load_pairing(dir), Pairing{});
}

TEST_F(StateFilesTest, WritersCreateTheFolderWithParentsAndLeaveNoTemporaryFile) {
  fs::path deep = root / "not" / "yet" / "there";
  ASSERT_TRUE(save_journal(deep, {{"a", {EntryKind::Dir, "", 0, 0}}}).has_value());
  ASSERT_TRUE(save_journal(deep, {}).has_value());
  EXPECT_EQ(text_of(journal_path(deep)), "{}");
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(deep / ".vantu-sync"))
    names.push_back(item.path());
  EXPECT_EQ(names, std::vector<fs::path>{journal_path(deep)});
}

TEST_F(StateFilesTest, WriterReportsAFolderThatCannotBeMade) {
  put(root / "plain-file", "keep");
  auto saved = save_journal(root / "plain-file", {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            (root / "plain-file" / ".vantu-sync").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(text_of(root / "plain-file"), "keep");
}

TEST_F(StateFilesTest, TimeBefore1970IsStoredUnsignedAndComparesEqualAfterReading) {
  LocalListing local{{"old", {"old", 4, -1500, false}}};
  RemoteListing remote{{"old", {"old", "e", 4, false}}};
  ASSERT_TRUE(save_journal(dir, rebuild_journal(remote, local)).has_value());
  EXPECT_NE(text_of(journal_path(dir)).find("\"localMtime\": 18446744073709550116"),
            std::string::npos);
  auto journal = load_journal(dir);
  ASSERT_TRUE(journal.contains("old"));
  EXPECT_GT(journal["old"].local_mtime, uint64_t{1} << 63);
  EXPECT_EQ(journal["old"].local_mtime, to_journal_mtime(local["old"].mtime_ms));
  EXPECT_TRUE(plan_actions(remote, local, journal).empty());
}

struct ShapeCase {
  const char* name;
  std::string text;
  bool valid;
};

const std::vector<ShapeCase> kCommonBadShapes{
    {"not JSON", "{\"a\":", false},
    {"trailing text", "[] []", false},
    {"byte-order mark", "\xEF\xBB\xBF[]", false},
    {"empty file", "", false},
};

TEST_F(StateFilesTest, JournalReaderAcceptsOnlyItsShapes) {
  struct Case {
    const char* name;
    std::string text;
    Journal expected;
  };
  const JournalEntry file_defaults{EntryKind::File, "", 0, 0};
  const std::vector<Case> cases{
      {"object form, any key order, unknown key ignored",
       R"({"a": {"localMtime": 7, "x": [1], "size": 2, "etag": "e", "type": "file"}})",
       {{"a", {EntryKind::File, "e", 2, 7}}}},
      {"surrounding white space",
       " \n{\"d\": {\"type\": \"dir\"}}\n\t",
       {{"d", {EntryKind::Dir, "", 0, 0}}}},
      {"kind as an object with a null value",
       R"({"d": {"type": {"dir": null}}})",
       {{"d", {EntryKind::Dir, "", 0, 0}}}},
      {"array holding only the kind", R"({"f": ["file"]})", {{"f", file_defaults}}},
      {"full array form", R"({"f": ["file", "e", 3, 4]})", {{"f", {EntryKind::File, "e", 3, 4}}}},
      {"largest number",
       R"({"f": ["file", "", 18446744073709551615, 0]})",
       {{"f", {EntryKind::File, "", UINT64_MAX, 0}}}},
      {"unknown kind", R"({"a": {"type": "folder"}, "b": ["file"]})", {}},
      {"missing kind", R"({"a": {"size": 1}, "b": ["file"]})", {}},
      {"empty array", R"({"a": []})", {}},
      {"array too long", R"({"a": ["file", "", 0, 0, 0]})", {}},
      {"kind object with a value", R"({"a": {"type": {"dir": 1}}})", {}},
      {"kind object with two keys", R"({"a": {"type": {"dir": null, "file": null}}})", {}},
      {"null text", R"({"a": {"type": "file", "etag": null}})", {}},
      {"negative number", R"({"a": {"type": "file", "size": -1}})", {}},
      {"fraction", R"({"a": {"type": "file", "size": 1.5}})", {}},
      {"number beyond 64 bits", R"({"a": {"type": "file", "size": 18446744073709551616}})", {}},
      {"number as text", R"({"a": {"type": "file", "size": "1"}})", {}},
      {"repeated known key", R"({"a": {"type": "file", "type": "dir"}})", {}},
      {"repeated path", R"({"a": ["file"], "a": ["dir"]})", {}},
      {"entry not a record", R"({"a": "file"})", {}},
      {"top level an array", R"([["file"]])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(journal_path(dir), c.text);
    EXPECT_EQ(load_journal(dir), c.expected);
  }
  for (const auto& c : kCommonBadShapes) {
    SCOPED_TRACE(c.name);
    put(journal_path(dir), c.text);
    EXPECT_EQ(load_journal(dir), Journal{});
  }
}

TEST_F(StateFilesTest, PairingReaderAcceptsOnlyItsShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Pairing> expected;
  };
  const Pairing full{"https://s", "e@x", "/b"};
  const std::vector<Case> cases{
      {"object form",
       R"({"remoteBase": "/b", "other": 1, "email": "e@x", "serverUrl": "https://s"})", full},
      {"array form", R"(["https://s", "e@x", "/b"])", full},
      {"array too short", R"(["https://s", "e@x"])", std::nullopt},
      {"array too long", R"(["https://s", "e@x", "/b", ""])", std::nullopt},
      {"missing key", R"({"serverUrl": "https://s", "email": "e@x"})", std::nullopt},
      {"null text", R"({"serverUrl": null, "email": "e@x", "remoteBase": "/b"})", std::nullopt},
      {"number for text", R"(["https://s", 1, "/b"])", std::nullopt},
      {"top level a text", R"("https://s")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(pairing_path(dir), c.text);
    EXPECT_EQ(load_pairing(dir), c.expected);
  }
  for (const auto& c : kCommonBadShapes) {
    SCOPED_TRACE(c.name);
    put(pairing_path(dir), c.text);
    EXPECT_EQ(load_pairing(dir), std::nullopt);
  }
  fs::remove(pairing_path(dir));
  EXPECT_EQ(load_pairing(dir), std::nullopt);
}

TEST_F(StateFilesTest, ActivityReaderAcceptsOnlyItsShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ActivityEntry> expected;
  };
  const std::vector<Case> cases{
      {"both forms, optional fields absent",
       R"([{"kind": "upload", "tsMs": 1, "path": "a", "note": true}, [2, "error", "", "d"], [3, "conflict"]])",
       {{1, "upload", "a", ""}, {2, "error", "", "d"}, {3, "conflict", "", ""}}},
      {"empty list", "[]", {}},
      {"missing kind", R"([{"tsMs": 1, "kind": "upload"}, {"tsMs": 1}])", {}},
      {"array too short", R"([[1]])", {}},
      {"array too long", R"([[1, "upload", "a", "", ""]])", {}},
      {"null text", R"([{"tsMs": 1, "kind": "upload", "path": null}])", {}},
      {"negative number", R"([{"tsMs": -5, "kind": "upload"}])", {}},
      {"top level an object", R"({"tsMs": 1, "kind": "upload"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(activity_path(dir), c.text);
    EXPECT_EQ(load_activity(dir), c.expected);
  }
  for (const auto& c : kCommonBadShapes) {
    SCOPED_TRACE(c.name);
    put(activity_path(dir), c.text);
    EXPECT_EQ(load_activity(dir), std::vector<ActivityEntry>{});
  }
}

TEST_F(StateFilesTest, ConflictReaderAcceptsOnlyItsShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Conflict> expected;
  };
  const std::vector<Case> cases{
      {"both forms",
       R"([{"detectedMs": 9, "conflictCopy": "c", "path": "p", "x": null}, ["q", "d", 1]])",
       {{"p", "c", 9}, {"q", "d", 1}}},
      {"missing key", R"([["q", "d", 1], {"path": "p", "conflictCopy": "c"}])", {}},
      {"array too short", R"([["q", "d"]])", {}},
      {"array too long", R"([["q", "d", 1, 2]])", {}},
      {"null text", R"([["q", null, 1]])", {}},
      {"negative number", R"([["q", "d", -1]])", {}},
      {"top level an object", R"({"path": "p", "conflictCopy": "c", "detectedMs": 9})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(conflicts_path(dir), c.text);
    EXPECT_EQ(load_conflicts(dir), c.expected);
  }
  for (const auto& c : kCommonBadShapes) {
    SCOPED_TRACE(c.name);
    put(conflicts_path(dir), c.text);
    EXPECT_EQ(load_conflicts(dir), std::vector<Conflict>{});
  }
}

TEST_F(StateFilesTest, UnreadableFilesReadAsEmpty) {
  fs::create_directories(journal_path(dir));
  fs::create_directories(activity_path(dir));
  EXPECT_EQ(load_journal(dir), Journal{});
  EXPECT_EQ(load_activity(dir), std::vector<ActivityEntry>{});
  EXPECT_EQ(load_conflicts(dir), std::vector<Conflict>{});
}

TEST_F(StateFilesTest, ActivityKeepsTheNewest500) {
  struct Case {
    uint64_t stored;
    uint64_t added;
    uint64_t first_kept;
  };
  for (const auto& c : std::vector<Case>{{499, 1, 0}, {500, 3, 3}, {0, 501, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.stored << " + " << c.added);
    fs::remove_all(dir / ".vantu-sync");
    if (c.stored > 0) {
      ASSERT_TRUE(append_activity(dir, numbered_activity(0, c.stored)).has_value());
    }
    ASSERT_TRUE(append_activity(dir, numbered_activity(c.stored, c.added)).has_value());
    EXPECT_EQ(load_activity(dir), numbered_activity(c.first_kept, 500));
  }
}

TEST_F(StateFilesTest, EmptyListsTouchNothing) {
  ASSERT_TRUE(append_activity(dir, {}).has_value());
  ASSERT_TRUE(merge_conflicts(dir, {}).has_value());
  EXPECT_FALSE(fs::exists(dir / ".vantu-sync"));
  put(conflicts_path(dir), "not JSON");
  ASSERT_TRUE(merge_conflicts(dir, {}).has_value());
  EXPECT_EQ(text_of(conflicts_path(dir)), "not JSON");
}

TEST_F(StateFilesTest, MergeReplacesAConflictOfTheSamePathAtTheEnd) {
  ASSERT_TRUE(merge_conflicts(dir, {{"a", "c1", 1}, {"b", "b1", 1}}).has_value());
  ASSERT_TRUE(merge_conflicts(dir, {{"a", "c2", 2}}).has_value());
  EXPECT_EQ(load_conflicts(dir), (std::vector<Conflict>{{"b", "b1", 1}, {"a", "c2", 2}}));
}

TEST(RemoveConflict, DropsEveryEntryOfThePathAndKeepsTheOrder) {
  std::vector<Conflict> list{{"a", "1", 1}, {"b", "2", 2}, {"a", "3", 3}, {"A", "4", 4}};
  remove_conflict(list, "a");
  EXPECT_EQ(list, (std::vector<Conflict>{{"b", "2", 2}, {"A", "4", 4}}));
}

}  // namespace
}  // namespace vantu::sync
