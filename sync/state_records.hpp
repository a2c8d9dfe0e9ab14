#pragma once

// The JSON form of the pairing, activity, conflict and reported-item records, for their files and
// fuzz target.

#include <vector>

#include "sync/json_text.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"

namespace vantu::sync {

// The JSON values of the small state files (the journal has its own reader and writer in
// journal_text.hpp). Readers accept a record as an object or as the array of its fields; any bad
// record makes the whole value unreadable.
Json pairing_to_json(const Pairing& pairing);
Json activity_to_json(const std::vector<ActivityEntry>& entries);
Json conflicts_to_json(const std::vector<Conflict>& list);
Json reported_to_json(const std::vector<ReportedItem>& items);

Result<Pairing> pairing_from_json(const Json& value);
Result<std::vector<ActivityEntry>> activity_from_json(const Json& value);
Result<std::vector<Conflict>> conflicts_from_json(const Json& value);
Result<std::vector<ReportedItem>> reported_from_json(const Json& value);

}  // namespace vantu::sync
