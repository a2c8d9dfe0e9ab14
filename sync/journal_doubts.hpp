#pragma once

// After an interrupted pass: keeps its finished work from turning into conflicts.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync/journal_log.hpp"
#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_plan.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {

// Paths an interrupted pass left in doubt that hold a file on both sides which `journal` would
// make a conflict: where the two files have the same contents, the journal (and the log) take
// them as in agreement, so finished work is not taken for a change on both sides. Failures to
// compare are returned as messages; those paths are left as they were. `names` gives the
// server's own name of each path.
std::vector<std::string> settle_doubts(WebDavClient& client, const std::filesystem::path& local_dir,
                                       const RemoteListing& remote, const LocalListing& local,
                                       const RemoteNames& names,
                                       const std::unordered_set<std::string>& in_doubt,
                                       Journal& journal, JournalLog& log);

}  // namespace vantu::sync
