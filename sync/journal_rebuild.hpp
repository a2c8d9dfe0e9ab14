#pragma once

// The journal made afresh from both listings, for the paths where the two sides agree.

#include <optional>
#include <string>

#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"
#include "sync/state_files.hpp"

namespace vantu::sync {

// What the journal records for `path`: an entry only when both sides hold the same kind of item
// there (the etag from the server, size and time from the local file).
std::optional<JournalEntry> journal_entry_for(const std::string& path, const RemoteListing& remote,
                                              const LocalListing& local);

// The journal of every path in agreement on both sides, from listings already filtered by the
// exclude patterns.
Journal rebuild_journal(const RemoteListing& remote, const LocalListing& local);

}  // namespace vantu::sync
