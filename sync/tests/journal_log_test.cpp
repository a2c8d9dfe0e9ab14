#include "sync/journal_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "sync/file_io.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

struct JournalLogTest : ::testing::Test {
  TempFolder temp{"journal_log"};
  fs::path dir = temp.path();
  const Pairing pairing{"https://drive.test", "ann@example.test", "Sync"};
  const JournalEntry file{EntryKind::File, "tag-1", 5, 1700000000000};
  const JournalEntry racy{EntryKind::File, "listed Wed, 16 Dec 2026 10:01:46 GMT 5", 5,
                          1700000000000, std::string(64, 'f')};
};

TEST_F(JournalLogTest, RecordsAreReplayedInOrderAndIntentsWithoutAResultStayInDoubt) {
  {
    JournalLog log(dir, pairing, 0);
    ASSERT_TRUE(log.intent("a.txt"));
    ASSERT_TRUE(log.result("a.txt", file));
    ASSERT_TRUE(log.result("d", JournalEntry{EntryKind::Dir, "", 0, 0}));
    ASSERT_TRUE(log.result("gone.txt", std::nullopt));
    ASSERT_TRUE(log.result("racy.txt", racy));
    ASSERT_TRUE(log.intent("b \"quoted\"/c.txt"));
  }
  const JournalLogReplay replay = read_journal_log(dir, pairing);
  EXPECT_EQ(replay.in_doubt, (std::unordered_set<std::string>{"b \"quoted\"/c.txt"}));
  Journal journal{{"gone.txt", file}, {"kept.txt", file}};
  replay.apply(journal);
  EXPECT_EQ(journal, (Journal{{"a.txt", file},
                              {"d", JournalEntry{EntryKind::Dir, "", 0, 0}},
                              {"kept.txt", file},
                              {"racy.txt", racy}}));
  EXPECT_EQ(replay.good_length, fs::file_size(journal_log_path(dir)));
}

// Records of older versions carry no digest: their entries replay without one, as trusted as
// they were then.
TEST_F(JournalLogTest, RecordsWithoutADigestReplayAsBefore) {
  {
    JournalLog log(dir, pairing, 0);
    ASSERT_TRUE(log.result("new.txt", racy));
  }
  auto text = read_file(journal_log_path(dir));
  ASSERT_TRUE(text);
  ASSERT_TRUE(write_file_atomic(
      journal_log_path(dir),
      *text + R"({"done":"old.txt","type":"file","etag":"listed x 5","size":5,"localMtime":7})" +
          "\n" + R"({"done":"odd.txt","type":"file","etag":"t","size":1,"localMtime":2,)" +
          R"("contentSha256":1})" + "\n"));
  const JournalLogReplay replay = read_journal_log(dir, pairing);
  Journal journal;
  replay.apply(journal);
  EXPECT_EQ(journal, (Journal{{"new.txt", racy},
                              {"old.txt", JournalEntry{EntryKind::File, "listed x 5", 5, 7}}}));
}

// A line cut off by a kill is not read, and the next pass's records follow the last whole one;
// a log of another account or folder is not read and is started again.
TEST_F(JournalLogTest, TornLastLineAndOtherPairingsAreLeftOut) {
  {
    JournalLog log(dir, pairing, 0);
    ASSERT_TRUE(log.result("a.txt", file));
  }
  auto whole = read_file(journal_log_path(dir));
  ASSERT_TRUE(whole);
  ASSERT_TRUE(write_file_atomic(journal_log_path(dir), *whole + R"({"done":"b.txt","ty)"));
  JournalLogReplay replay = read_journal_log(dir, pairing);
  EXPECT_EQ(replay.results.size(), 1u);
  {
    JournalLog log(dir, pairing, replay.good_length);
    ASSERT_TRUE(log.result("c.txt", file));
  }
  replay = read_journal_log(dir, pairing);
  Journal journal;
  replay.apply(journal);
  EXPECT_EQ(journal, (Journal{{"a.txt", file}, {"c.txt", file}}));

  const Pairing other{"https://drive.test", "ann@example.test", "Elsewhere"};
  const JournalLogReplay foreign = read_journal_log(dir, other);
  EXPECT_TRUE(foreign.results.empty());
  EXPECT_EQ(foreign.good_length, 0u);
  {
    JournalLog log(dir, other, foreign.good_length);
    ASSERT_TRUE(log.result("x.txt", file));
  }
  EXPECT_TRUE(read_journal_log(dir, pairing).results.empty());
  EXPECT_EQ(read_journal_log(dir, other).results.size(), 1u);
}

}  // namespace
}  // namespace vantu::sync
