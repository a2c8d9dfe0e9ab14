#include "sync/journal_rebuild.hpp"

#include <gtest/gtest.h>

namespace vantu::sync {
namespace {

TEST(RebuildJournal, RecordsOnlyPathsOfTheSameKindOnBothSides) {
  RemoteListing remote{
      {"docs", {"docs", "", 0, true}},
      {"docs/a.txt", {"docs/a.txt", "\"etag-a\"", 999, false}},
      {"made-remote-only", {"made-remote-only", "", 0, true}},
      {"remote-file", {"remote-file", "r", 1, false}},
      {"file-here-dir-there", {"file-here-dir-there", "", 0, true}},
      {"dir-here-file-there", {"dir-here-file-there", "x", 1, false}},
      {"old", {"old", "o", 2, false}},
  };
  LocalListing local{
      {"docs", {"docs", 0, 0, true}},
      {"docs/a.txt", {"docs/a.txt", 5, 1700000000123, false}},
      {"local-file", {"local-file", 1, 1, false}},
      {"file-here-dir-there", {"file-here-dir-there", 1, 1, false}},
      {"dir-here-file-there", {"dir-here-file-there", 0, 0, true}},
      {"old", {"old", 2, -1, false}},
  };
  Journal expected{
      {"docs", {EntryKind::Dir, "", 0, 0}},
      {"docs/a.txt", {EntryKind::File, "\"etag-a\"", 5, 1700000000123}},
      {"old", {EntryKind::File, "o", 2, UINT64_MAX}},
  };
  EXPECT_EQ(rebuild_journal(remote, local), expected);
}

TEST(RebuildJournal, EmptyListingsGiveAnEmptyJournal) {
  EXPECT_EQ(rebuild_journal({}, {{"a", {"a", 1, 1, false}}}), Journal{});
  EXPECT_EQ(rebuild_journal({{"a", {"a", "e", 1, false}}}, {}), Journal{});
}

TEST(JournalEntryFor, GivesTheRebuildRuleForOnePath) {
  RemoteListing remote{{"a", {"a", "e", 1, false}}, {"d", {"d", "", 0, true}}};
  LocalListing local{{"a", {"a", 3, 4, false}}, {"d", {"d", 0, 0, false}}};
  EXPECT_EQ(journal_entry_for("a", remote, local), (JournalEntry{EntryKind::File, "e", 3, 4}));
  EXPECT_EQ(journal_entry_for("d", remote, local), std::nullopt);
  EXPECT_EQ(journal_entry_for("missing", remote, local), std::nullopt);
}

}  // namespace
}  // namespace vantu::sync
