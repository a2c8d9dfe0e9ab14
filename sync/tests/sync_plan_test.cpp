#include "sync/sync_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantu::sync {
namespace {

using Kind = ActionKind;

constexpr uint64_t kSize = 5;
constexpr int64_t kMtime = 1700000000123;

// Listed with the agreed size unless a case says otherwise.
RemoteEntry remote_file(std::string etag, int64_t size = kSize) {
  return {"p", std::move(etag), size, false};
}
RemoteEntry remote_dir() {
  return {"p", "", 0, true};
}
LocalEntry local_file(uint64_t size = kSize, int64_t mtime = kMtime) {
  return {"p", size, mtime, false};
}
LocalEntry local_dir() {
  return {"p", 0, 0, true};
}
JournalEntry journal_file() {
  return {EntryKind::File, "e1", kSize, to_journal_mtime(kMtime)};
}
JournalEntry journal_dir() {
  return {EntryKind::Dir, "", 0, 0};
}

struct PlanCase {
  const char* name;
  std::optional<RemoteEntry> remote;
  std::optional<LocalEntry> local;
  std::optional<JournalEntry> journal;
  std::optional<Kind> expected;
};

std::vector<SyncAction> plan_one(const PlanCase& c) {
  RemoteListing remote;
  LocalListing local;
  Journal journal;
  if (c.remote) remote.emplace("p", *c.remote);
  if (c.local) local.emplace("p", *c.local);
  if (c.journal) journal.emplace("p", *c.journal);
  return plan_actions(remote, local, journal);
}

void expect_plan(const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SyncAction> expected;
    if (c.expected) expected.push_back({"p", *c.expected});
    EXPECT_EQ(plan_one(c), expected);
  }
}

TEST(PlanActions, FollowsTheDecisionTable) {
  const std::vector<PlanCase> cases{
      {"dir/file, no journal", remote_dir(), local_file(), {}, Kind::Conflict},
      {"dir/file, journal", remote_dir(), local_file(), journal_file(), Kind::Conflict},
      {"file/dir, no journal", remote_file("e1"), local_dir(), {}, Kind::Conflict},
      {"file/dir, journal", remote_file("e1"), local_dir(), journal_dir(), Kind::Conflict},
      {"dir/dir, no journal", remote_dir(), local_dir(), {}, {}},
      {"dir/dir, journal", remote_dir(), local_dir(), journal_dir(), {}},
      {"file/file, no journal, same content", remote_file("e1"), local_file(), {}, Kind::Conflict},
      {"file/file, unchanged", remote_file("e1"), local_file(), journal_file(), {}},
      {"file/file, remote changed", remote_file("e2"), local_file(), journal_file(),
       Kind::Download},
      {"file/file, local size changed", remote_file("e1"), local_file(6), journal_file(),
       Kind::Upload},
      {"file/file, local time changed", remote_file("e1"), local_file(kSize, kMtime + 1),
       journal_file(), Kind::Upload},
      {"file/file, both changed", remote_file("e2"), local_file(6), journal_file(), Kind::Conflict},
      {"dir only remote, journal", remote_dir(), {}, journal_dir(), Kind::DeleteRemote},
      {"dir only remote, no journal", remote_dir(), {}, {}, Kind::MkdirLocal},
      {"file only remote, unchanged", remote_file("e1"), {}, journal_file(), Kind::DeleteRemote},
      {"file only remote, changed", remote_file("e2"), {}, journal_file(), Kind::Download},
      {"file only remote, no journal", remote_file("e1"), {}, {}, Kind::Download},
      {"dir only local, journal", {}, local_dir(), journal_dir(), Kind::DeleteLocal},
      {"dir only local, no journal", {}, local_dir(), {}, Kind::MkdirRemote},
      {"file only local, unchanged", {}, local_file(), journal_file(), Kind::DeleteLocal},
      {"file only local, size changed", {}, local_file(6), journal_file(), Kind::Upload},
      {"file only local, time changed",
       {},
       local_file(kSize, kMtime - 1),
       journal_file(),
       Kind::Upload},
      {"file only local, no journal", {}, local_file(), {}, Kind::Upload},
      {"only in the journal", {}, {}, journal_file(), {}},
  };
  expect_plan(cases);
}

TEST(PlanActions, NeverConsultsTheJournalEntryType) {
  const JournalEntry recorded_as_dir{EntryKind::Dir, "e1", kSize, to_journal_mtime(kMtime)};
  expect_plan({
      {"file/file against a dir entry", remote_file("e1"), local_file(), recorded_as_dir, {}},
      {"file only remote against a dir entry",
       remote_file("e1"),
       {},
       recorded_as_dir,
       Kind::DeleteRemote},
  });
}

TEST(PlanActions, TimesBefore1970CompareEqualAfterTheJournalRoundTrip) {
  const int64_t before_1970 = -1500;
  const JournalEntry recorded{EntryKind::File, "e1", kSize, to_journal_mtime(before_1970)};
  expect_plan({
      {"file/file unchanged", remote_file("e1"), local_file(kSize, before_1970), recorded, {}},
      {"file only local unchanged",
       {},
       local_file(kSize, before_1970),
       recorded,
       Kind::DeleteLocal},
      {"file/file changed", remote_file("e1"), local_file(kSize, before_1970 - 1), recorded,
       Kind::Upload},
  });
}

// Apache answers a write with a weak tag and later listings with the strong one of the same file;
// the listing keeps W/"x" as `W/"x`.
TEST(PlanActions, WeakAndStrongFormsOfOneTagAreNoChange) {
  const JournalEntry after_write{EntryKind::File, "W/\"5f-abc", kSize, to_journal_mtime(kMtime)};
  const JournalEntry strong{EntryKind::File, "5f-abc", kSize, to_journal_mtime(kMtime)};
  expect_plan({
      {"weak journal, strong listing", remote_file("5f-abc"), local_file(), after_write, {}},
      {"strong journal, weak listing", remote_file("W/\"5f-abc"), local_file(), strong, {}},
      {"weak journal, local delete", remote_file("5f-abc"), {}, after_write, Kind::DeleteRemote},
      {"weak journal, other tag", remote_file("5f-abd"), local_file(), after_write, Kind::Download},
  });
}

// A server whose tag is made of the modification time alone keeps it across a same-second
// rewrite; the size still tells.
TEST(PlanActions, AListedSizeOtherThanTheAgreedOneIsAChange) {
  expect_plan({
      {"local unchanged", remote_file("e1", 6), local_file(), journal_file(), Kind::Download},
      {"local deleted", remote_file("e1", 6), {}, journal_file(), Kind::Download},
      {"local changed", remote_file("e1", 6), local_file(7), journal_file(), Kind::Conflict},
      {"same size", remote_file("e1"), {}, journal_file(), Kind::DeleteRemote},
  });
}

TEST(SameEntityTag, ComparesWeakly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"abc", "abc", true},
      {"W/\"abc", "abc", true},
      {"abc", "W/\"abc", true},
      {"W/\"abc\"", "\"abc\"", true},
      {"W/\"abc", "W/\"abc", true},
      {"", "", true},
      {"W/", "", true},
      {"abc", "abd", false},
      {"W/\"abc", "abd", false},
      {"abc", "ABC", false},
      {"w/\"abc", "abc", false},
      {"", "abc", false},
      {"W/\"\"", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_entity_tag(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(PlanActions, OneActionPerPathInByteOrderOfAllThreeViews) {
  const RemoteListing remote{
      {"b", {"b", "", 0, true}},
      {"\xC3\xA9.txt", {"\xC3\xA9.txt", "e", 1, false}},
  };
  const LocalListing local{
      {"a/x", {"a/x", 1, 1, false}},
      {"a.txt", {"a.txt", 1, 1, false}},
      {"B", {"B", 0, 0, true}},
      {"b", {"b", 0, 0, true}},
  };
  const Journal journal{
      {"a", {EntryKind::Dir, "", 0, 0}},
      {"a.txt", {EntryKind::File, "gone", 1, 1}},
  };
  const std::vector<SyncAction> expected{
      {"B", Kind::MkdirRemote},
      {"a.txt", Kind::DeleteLocal},
      {"a/x", Kind::Upload},
      {"\xC3\xA9.txt", Kind::Download},
  };
  EXPECT_EQ(plan_actions(remote, local, journal), expected);
}

TEST(ActionName, NamesAndRanksEveryKind) {
  struct Case {
    Kind kind;
    std::string_view name;
    std::optional<int> rank;
  };
  const Case cases[] = {
      {Kind::MkdirLocal, "mkdirLocal", 0},    {Kind::MkdirRemote, "mkdirRemote", 0},
      {Kind::Download, "download", 1},        {Kind::Upload, "upload", 1},
      {Kind::DeleteLocal, "deleteLocal", {}}, {Kind::DeleteRemote, "deleteRemote", {}},
      {Kind::Conflict, "conflict", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action_name(c.kind), c.name);
    EXPECT_EQ(order_rank(c.kind), c.rank) << c.name;
  }
}

TEST(OrderActions, RunsOthersShallowFirstThenDeletesDeepestFirst) {
  const std::vector<SyncAction> plan{
      {"a", Kind::MkdirRemote}, {"a/b.txt", Kind::Upload},      {"c.txt", Kind::DeleteRemote},
      {"d", Kind::DeleteLocal}, {"d/e.txt", Kind::DeleteLocal},
  };
  const std::vector<SyncAction> expected{
      {"a", Kind::MkdirRemote},      {"a/b.txt", Kind::Upload}, {"d/e.txt", Kind::DeleteLocal},
      {"c.txt", Kind::DeleteRemote}, {"d", Kind::DeleteLocal},
  };
  EXPECT_EQ(order_actions(plan), expected);
}

TEST(OrderActions, RankDecidesAtEqualDepthAndDepthBeforeRank) {
  const std::vector<SyncAction> plan{
      {"a", Kind::Conflict},       {"a.txt", Kind::Download}, {"b", Kind::MkdirLocal},
      {"b/c/d", Kind::MkdirLocal}, {"b/c.txt", Kind::Upload}, {"c", Kind::MkdirRemote},
  };
  const std::vector<SyncAction> expected{
      {"b", Kind::MkdirLocal}, {"c", Kind::MkdirRemote},  {"a.txt", Kind::Download},
      {"a", Kind::Conflict},   {"b/c.txt", Kind::Upload}, {"b/c/d", Kind::MkdirLocal},
  };
  EXPECT_EQ(order_actions(plan), expected);
}

TEST(OrderActions, TiesKeepTheByteOrderOfThePlan) {
  const LocalListing local{
      {"b.txt", {"b.txt", 1, 1, false}}, {"B.txt", {"B.txt", 1, 1, false}},
      {"a.txt", {"a.txt", 1, 1, false}}, {"x", {"x", 1, 1, false}},
      {"X", {"X", 1, 1, false}},
  };
  const Journal journal{
      {"x", {EntryKind::File, "", 1, 1}},
      {"X", {EntryKind::File, "", 1, 1}},
  };
  const std::vector<SyncAction> expected{
      {"B.txt", Kind::Upload},  {"a.txt", Kind::Upload},  {"b.txt", Kind::Upload},
      {"X", Kind::DeleteLocal}, {"x", Kind::DeleteLocal},
  };
  EXPECT_EQ(order_actions(plan_actions({}, local, journal)), expected);
}

// The same names in NFC and in NFD.
const std::string kCafeNfc = "Caf\u00e9";
const std::string kCafeNfd = "Cafe\u0301";
const std::string kNoteNfc = "\u00e9t\u00e9.txt";
const std::string kNoteNfd = "e\u0301te\u0301.txt";

TEST(PairNormalisedNames, TakesTheServersFormUnderTheLocalNameOnlyWhereBothHoldOneForm) {
  struct Case {
    const char* name;
    std::vector<std::string> remote;
    std::vector<std::string> local;
    std::vector<std::string> keys;                 // the remote listing's keys afterwards
    std::map<std::string, std::string> remote_of;  // the names the server keeps
  };
  const std::string nfc_note = kCafeNfc + "/" + kNoteNfc;
  const std::string nfd_note = kCafeNfd + "/" + kNoteNfd;
  const Case cases[] = {
      {"server NFC, local NFD", {kNoteNfc}, {kNoteNfd}, {kNoteNfd}, {{kNoteNfd, kNoteNfc}}},
      {"server NFD, local NFC", {kNoteNfd}, {kNoteNfc}, {kNoteNfc}, {{kNoteNfc, kNoteNfd}}},
      {"folder and item below, each in the other form",
       {kCafeNfc, nfc_note, kCafeNfc + "/new.txt"},
       {kCafeNfd, nfd_note},
       {kCafeNfd, nfd_note, kCafeNfd + "/new.txt"},
       {{kCafeNfd, kCafeNfc},
        {nfd_note, nfc_note},
        {kCafeNfd + "/new.txt", kCafeNfc + "/new.txt"}}},
      {"both forms held locally", {kNoteNfc}, {kNoteNfc, kNoteNfd}, {kNoteNfc}, {}},
      {"both forms held on the server", {kNoteNfc, kNoteNfd}, {kNoteNfd}, {kNoteNfc, kNoteNfd}, {}},
      {"same name in another folder",
       {"a/" + kNoteNfc},
       {"a", "b/" + kNoteNfd},
       {"a/" + kNoteNfc},
       {}},
      {"names that differ otherwise", {kCafeNfc}, {"Cafe"}, {kCafeNfc}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteListing remote;
    for (const std::string& path : c.remote)
      remote[path] = RemoteEntry{path, "e", 1, false};
    LocalListing local;
    for (const std::string& path : c.local)
      local[path] = LocalEntry{path, 1, 1, false};
    const RemoteNames names = pair_normalised_names(remote, local);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : remote) {
      EXPECT_EQ(entry.path, key);
      keys.push_back(key);
    }
    std::ranges::sort(keys);
    std::vector<std::string> expected_keys = c.keys;
    std::ranges::sort(expected_keys);
    EXPECT_EQ(keys, expected_keys);
    const std::map<std::string, std::string> remote_of(names.remote_of.begin(),
                                                       names.remote_of.end());
    EXPECT_EQ(remote_of, c.remote_of);
  }
}

TEST(PairNormalisedNames, NamesItemsBelowAPairedFolderInTheServersForm) {
  RemoteListing remote{{kCafeNfc, RemoteEntry{kCafeNfc, "", 0, true}}};
  LocalListing local{{kCafeNfd, LocalEntry{kCafeNfd, 0, 0, true}}};
  const RemoteNames names = pair_normalised_names(remote, local);
  EXPECT_EQ(names.remote_name(kCafeNfd), kCafeNfc);
  EXPECT_EQ(names.remote_name(kCafeNfd + "/a/b.txt"), kCafeNfc + "/a/b.txt");
  EXPECT_EQ(names.remote_name(kCafeNfd + "x/b.txt"), kCafeNfd + "x/b.txt");
  EXPECT_EQ(names.remote_name("other.txt"), "other.txt");
}

}  // namespace
}  // namespace vantu::sync
