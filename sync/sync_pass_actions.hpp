#pragma once

// Carrying out a planned pass's actions, each checked first against what was listed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/journal_log.hpp"
#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_plan.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {

// How an action that did not fail ended. Skipped: the local item is no longer as first listed,
// so nothing was touched and the path waits for the next pass. Spared: a directory delete that
// would have taken items this pass did not delete along with it; it is left standing.
enum class Outcome { Done, Skipped, Spared };

// What one pass works from and what it did to each side, for the actions and the new journal.
struct PassWork {
  WebDavClient& client;
  std::filesystem::path local_dir;
  const RemoteListing& remote;      // first listing, excludes applied
  const RemoteListing& remote_all;  // first listing before filtering
  const LocalListing& local;        // first listing, excludes applied
  const RemoteNames& names;         // the server's own names where they differ from the keys
  uint64_t now = 0;
  JournalLog& log;

  // What a path is to be journalled as, where an action settled it: written to the log as well,
  // so an interrupted pass is resumed from it.
  std::unordered_map<std::string, ActionResult> recorded;
  // The local item the pass left at a path it wrote (none where it removed or moved one).
  std::unordered_map<std::string, std::optional<LocalEntry>> local_written;
  std::unordered_set<std::string> remote_written;
  std::unordered_set<std::string> remote_deleted;
  std::vector<std::string> conflict_copies;
  std::vector<Conflict> conflict_list;
};

// Carries out one planned action; an error is the failing step's text.
Result<Outcome> carry_out(PassWork& work, const SyncAction& action);

}  // namespace vantu::sync
