#pragma once

// The user's answer to a recorded conflict: keep the local item, the server's, or both.

#include <string_view>

#include "sync/result.hpp"
#include "sync/sync_config.hpp"

namespace vantu::sync {

enum class Resolution { KeepLocal, KeepRemote, KeepBoth };

// Carries out the user's choice for the conflict recorded for `path`, refreshes the journal for
// the two paths it touched, removes the entry and logs the decision.
Status resolve_conflict(const SyncConfig& config, std::string_view path, Resolution resolution);

}  // namespace vantu::sync
