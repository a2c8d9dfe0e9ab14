#pragma once

// The records kept in the folder's ".vantu-sync" state folder, and their readers and writers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/result.hpp"

namespace vantu::sync {

enum class EntryKind { File, Dir };

// The last synced state of one relative path.
struct JournalEntry {
  EntryKind type = EntryKind::File;
  std::string etag;
  uint64_t size = 0;
  uint64_t local_mtime = 0;
  // Set only while `etag` is a change token that vouches for no content (see RemoteEntry::racy):
  // the SHA-256 of the content both sides held, against which the next pass checks the server's.
  std::string content_sha256;

  bool operator==(const JournalEntry&) const = default;
};

// Keyed by relative path; std::string orders by bytes, the order the file is written in.
using Journal = std::map<std::string, JournalEntry>;

// The configuration the journal was last written with.
struct Pairing {
  std::string server_url;
  std::string email;
  std::string remote_base;

  bool operator==(const Pairing&) const = default;
};

struct ActivityEntry {
  uint64_t ts_ms = 0;
  std::string kind;
  std::string path;
  std::string detail;

  static ActivityEntry make(uint64_t ts_ms, std::string kind, std::string path);

  bool operator==(const ActivityEntry&) const = default;
};

struct Conflict {
  std::string path;
  std::string conflict_copy;
  uint64_t detected_ms = 0;

  bool operator==(const Conflict&) const = default;
};

// An item the sync cannot carry (a symbolic link, FIFO, socket or device) whose error is in the
// activity list already: until its mark or the error changes, it is not added again.
struct ReportedItem {
  std::string path;
  std::string mark;  // special_item_mark
  std::string error;

  bool operator==(const ReportedItem&) const = default;
};

// The activity log keeps only this many of the newest entries.
inline constexpr size_t kActivityLimit = 500;

// The journal keeps a local time as the same 64 bits unsigned, so a time before 1970 survives the
// round trip and compares equal on the next pass.
constexpr uint64_t to_journal_mtime(int64_t mtime_ms) {
  return static_cast<uint64_t>(mtime_ms);
}

// Locations inside "{local_dir}/.vantu-sync"; computing one creates nothing.
std::filesystem::path journal_path(const std::filesystem::path& local_dir);
std::filesystem::path pairing_path(const std::filesystem::path& local_dir);
std::filesystem::path activity_path(const std::filesystem::path& local_dir);
std::filesystem::path conflicts_path(const std::filesystem::path& local_dir);
std::filesystem::path reported_path(const std::filesystem::path& local_dir);

// Readers never fail: a missing, unreadable or invalid file gives the empty result.
Journal load_journal(const std::filesystem::path& local_dir);
std::optional<Pairing> load_pairing(const std::filesystem::path& local_dir);
std::vector<ActivityEntry> load_activity(const std::filesystem::path& local_dir);
std::vector<Conflict> load_conflicts(const std::filesystem::path& local_dir);
std::vector<ReportedItem> load_reported(const std::filesystem::path& local_dir);

// Writers create the state folder when needed and replace the file whole.
Status save_journal(const std::filesystem::path& local_dir, const Journal& journal);
Status save_pairing(const std::filesystem::path& local_dir, const Pairing& pairing);
Status save_conflicts(const std::filesystem::path& local_dir, const std::vector<Conflict>& list);
Status save_reported(const std::filesystem::path& local_dir,
                     const std::vector<ReportedItem>& items);

// Adds to the log and keeps the newest kActivityLimit entries; an empty list touches nothing.
Status append_activity(const std::filesystem::path& local_dir,
                       const std::vector<ActivityEntry>& entries);

// Each new conflict replaces any stored one of the same path and goes to the end of the list; an
// empty list touches nothing.
Status merge_conflicts(const std::filesystem::path& local_dir,
                       const std::vector<Conflict>& new_conflicts);

// Drops every entry of `path`, keeping the order of the rest.
void remove_conflict(std::vector<Conflict>& list, std::string_view path);

// Writes through a temporary file in the same folder renamed over `path`, so a reader never sees
// half a file.
Status write_state_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vantu::sync
