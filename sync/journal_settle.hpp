#pragma once

// The journal a pass leaves: what the final listings agree on, judged against what the pass did.

#include <string>
#include <unordered_set>

#include "sync/pass_snapshot.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_pass_actions.hpp"

namespace vantu::sync {

// The new journal: what the final listings agree on, except where a side changed in a way this
// pass did not cause itself, or where an action was not carried out and nothing was written;
// those paths keep the entry the pass started from, so the next pass still sees the difference.
// A path an action settled is journalled as the action left it, so a change after it is seen.
// `start` is the journal the pass planned from, `first` and `last` the listings it started and
// ended with, `unsettled` the paths it left as they were.
Journal settle_journal(const Journal& start, const Listings& first, const Listings& last,
                       const PassWork& work, const std::unordered_set<std::string>& unsettled);

}  // namespace vantu::sync
