#include "src/drivesync/sync_status.hpp"

namespace vantu::app {

std::string_view state_text(SyncState state) {
  switch (state) {
    case SyncState::off:
      return "off";
    case SyncState::idle:
      return "idle";
    case SyncState::syncing:
      return "syncing";
    case SyncState::paused:
      return "paused";
    case SyncState::error:
      return "error";
  }
  return "off";
}

SyncStatus SyncStatus::not_set_up() {
  return SyncStatus{.state = SyncState::off, .message = "Not set up"};
}

shell::Json SyncStatus::write_json() const {
  shell::Json json = shell::Json::object();
  json["state"] = state_text(state);
  json["message"] = message;
  json["lastSyncMs"] = last_sync_ms ? shell::Json(*last_sync_ms) : shell::Json(nullptr);
  json["summary"] = summary ? sync::summary_to_json(*summary) : shell::Json(nullptr);
  return json;
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point time) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

}  // namespace vantu::app
