#pragma once

#include <vector>

#include "sync/json_text.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"

namespace vantu::sync {

// The JSON values of the four state files. Readers accept a record as an object or as the array
// of its fields; any bad record makes the whole value unreadable.
Json journal_to_json(const Journal& journal);
Json pairing_to_json(const Pairing& pairing);
Json activity_to_json(const std::vector<ActivityEntry>& entries);
Json conflicts_to_json(const std::vector<Conflict>& list);

Result<Journal> journal_from_json(const Json& value);
Result<Pairing> pairing_from_json(const Json& value);
Result<std::vector<ActivityEntry>> activity_from_json(const Json& value);
Result<std::vector<Conflict>> conflicts_from_json(const Json& value);

}  // namespace vantu::sync
