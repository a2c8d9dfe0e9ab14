/*
 * Checks three status-publishing helpers on their own. The tray line keeps at most the first 64
 * characters of a message, and it counts a multi-byte sequence or a lone invalid byte as one
 * character. SyncStatus writes its JSON keys in a fixed order, with the summary's counts and
 * conflict copies but without its activity entries. unix_millis drops parts below a millisecond
 * and gives zero for any time before the epoch.
 */
#include "src/drivesync/publish_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantu::app {
namespace {

TEST(TrayStatusLine, KeepsTheFirst64CharactersWhole) {
  const std::string hundred(100, 'x');
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string message;
    std::string line;
  };
  // Each case pairs a message with its full tray line. The 100-character and the 64-character
  // inputs both give exactly 64 x's, so a message of exactly 64 characters is kept whole.
  const Case cases[] = {
      {"Paused", "Drive sync: Paused"},
      {hundred, "Drive sync: " + std::string(64, 'x')},
      {std::string(64, 'x'), "Drive sync: " + std::string(64, 'x')},
      // The 64th character takes two bytes: the cut comes after it.
      {std::string(63, 'x') + e_acute + "yz", "Drive sync: " + std::string(63, 'x') + e_acute},
      {std::string(63, 'x') + "\xE2\x80\xA6" + "!", "Drive sync: " + std::string(63, 'x') + "…"},
      // A stray byte counts as one character.
      {"\xFF" + std::string(70, 'x'), "Drive sync: \xFF" + std::string(63, 'x')},
      {"", "Drive sync: "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tray_status_line(c.message), c.line) << c.message;
}

TEST(SyncStatusJson, KeysInOrderWithTheSummaryWithoutItsLists) {
  EXPECT_EQ(SyncStatus::not_set_up().write_json().dump(),
            R"({"state":"off","message":"Not set up","lastSyncMs":null,"summary":null})");
  sync::SyncSummary summary{.conflict_copies = {"a (conflict).txt"},
                            .activity = {sync::ActivityEntry{1, "upload", "a.txt", ""}},
                            .uploaded = 2,
                            .downloaded = 1,
                            .errors = 3};
  const SyncStatus status{.state = SyncState::idle,
                          .message = "Idle",
                          .last_sync_ms = 1700000000123,
                          .summary = summary};
  // The summary's conflict copy appears in the JSON but its activity entry does not, and the
  // counts left unset in the initializer are written as 0.
  EXPECT_EQ(status.write_json().dump(),
            R"({"state":"idle","message":"Idle","lastSyncMs":1700000000123,"summary":)"
            R"({"uploaded":2,"downloaded":1,"deletedLocal":0,"deletedRemote":0,"mkdirLocal":0,)"
            R"("mkdirRemote":0,"conflicts":0,"conflictCopies":["a (conflict).txt"],"errors":3}})");
}

TEST(UnixMillis, TruncatesAndGivesZeroBefore1970) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  // 1700000000123999 microseconds is 1700000000123 milliseconds plus 999 microseconds; the 999 are
  // dropped, not rounded up.
  EXPECT_EQ(unix_millis(epoch + std::chrono::microseconds(1700000000123999)), 1700000000123u);
  EXPECT_EQ(unix_millis(epoch), 0u);
  // One millisecond before the epoch and a whole year before it both give 0, so the unsigned
  // result never comes from a negative span.
  EXPECT_EQ(unix_millis(epoch - std::chrono::milliseconds(1)), 0u);
  EXPECT_EQ(unix_millis(epoch - std::chrono::hours(24 * 365)), 0u);
}

}  // namespace
}  // namespace vantu::app
