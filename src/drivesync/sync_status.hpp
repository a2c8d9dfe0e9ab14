#pragma once

// The live status of the Drive sync, as the settings page and the tray show it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/invoke.hpp"
#include "sync/sync_pass.hpp"

namespace vantu::app {

enum class SyncState { off, idle, syncing, paused, error };

// "off", "idle", "syncing", "paused", "error".
std::string_view state_text(SyncState state);

struct SyncStatus {
  SyncState state = SyncState::off;
  std::string message;
  std::optional<std::uint64_t> last_sync_ms;  // end of the last successful pass published
  std::optional<sync::SyncSummary> summary;   // that pass's result

  // State "off", message "Not set up", no pass yet.
  static SyncStatus not_set_up();

  // {"state","message","lastSyncMs","summary"}; lastSyncMs and summary null when none.
  shell::Json write_json() const;
};

// Whole milliseconds since 1970-01-01 UTC, truncated; 0 for a time before 1970.
std::uint64_t unix_millis(std::chrono::system_clock::time_point time);

}  // namespace vantu::app
