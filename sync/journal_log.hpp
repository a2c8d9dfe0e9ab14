#pragma once

// The checkpoint log of a running pass, from which a pass that ended early is resumed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"

namespace vantu::sync {

// What a path is to be journalled as after an action: an entry, or none once it is gone.
using ActionResult = std::optional<JournalEntry>;

// A pass's record of its completed actions, appended as it goes ("journal.log" in the state
// folder) so that a pass that ends early is resumed from it: the first line names the pairing,
// each further line is one record. A successful pass folds it into "journal.json" and removes it.
struct JournalLogReplay {
  // In the order recorded; a later result for a path replaces an earlier one.
  std::vector<std::pair<std::string, ActionResult>> results;
  // Paths whose action had begun (an upload sent, a download about to replace the file) without
  // a result recorded after it.
  std::unordered_set<std::string> in_doubt;
  // Bytes of complete records; a log of another pairing, or none, has 0.
  uint64_t good_length = 0;

  // Applies the results to `journal`.
  void apply(Journal& journal) const;
};

std::filesystem::path journal_log_path(const std::filesystem::path& local_dir);

// The records of the log of `local_dir` when it belongs to `pairing`, up to the first line that
// is incomplete or unreadable (a pass killed while writing it). Never fails: no log is no records.
JournalLogReplay read_journal_log(const std::filesystem::path& local_dir, const Pairing& pairing);

// Appends records; opened at the first one, so a pass that does nothing writes nothing. Each
// record reaches the file before the call returns (a killed process loses none); records are
// flushed to the disk about once a second and by flush().
struct JournalLog {
  JournalLog(std::filesystem::path local_dir, Pairing pairing, uint64_t keep_length);
  JournalLog(const JournalLog&) = delete;
  JournalLog& operator=(const JournalLog&) = delete;
  JournalLog(JournalLog&&) noexcept;
  ~JournalLog();

  // Before an action changes what is at `path` in a way the next pass could take for a change
  // on both sides.
  Status intent(std::string_view path);
  Status result(std::string_view path, const ActionResult& entry);
  Status flush();

 private:
  Status append(std::string line);

  std::filesystem::path local_dir_;
  Pairing pairing_;
  uint64_t keep_length_;
  base::UniqueFd fd_;
  bool unflushed_ = false;
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
};

// Removes the log of `local_dir`; a missing log is fine.
Status remove_journal_log(const std::filesystem::path& local_dir);

}  // namespace vantu::sync
