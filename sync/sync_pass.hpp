#pragma once

// One whole two-way pass, the sync's unit of work, and the summary it reports.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/json_text.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_config.hpp"

namespace vantu::sync {

// Progress reports of a pass, all optional and called on the pass's own thread.
struct SyncProgress {
  std::function<void(std::string_view text)> on_message;
  std::function<void(std::string_view kind, std::string_view path)> on_action;
  // Asked between actions and during transfers; true ends the pass at the next safe point with
  // the error kPassCancelled, leaving no temporary file behind.
  std::function<bool()> cancelled;
};

// What one successful pass did.
struct SyncSummary {
  std::vector<std::string> conflict_copies;
  std::vector<ActivityEntry> activity;
  std::vector<Conflict> conflict_list;
  uint32_t uploaded = 0;
  uint32_t downloaded = 0;
  uint32_t deleted_local = 0;
  uint32_t deleted_remote = 0;
  uint32_t mkdir_local = 0;
  uint32_t mkdir_remote = 0;
  uint32_t conflicts = 0;
  uint32_t errors = 0;
};

// uploaded, downloaded, deletedLocal, deletedRemote, mkdirLocal, mkdirRemote, conflicts,
// conflictCopies, errors — in that order; activity and conflict_list are not part of it.
Json summary_to_json(const SyncSummary& summary);

// One complete two-way pass between config.local_dir and the user's drive.
Result<SyncSummary> sync_pass(const SyncConfig& config, const SyncProgress& progress);

}  // namespace vantu::sync
