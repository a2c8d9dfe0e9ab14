#pragma once

// Publishing the Drive sync status: stored in the service, sent to the settings page as
// "sync:status" and mirrored in the tray menu's four Drive sync items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_status.hpp"

namespace vantu::app {

// A status change to publish: `last_sync_ms` and `summary` replace the stored ones only when given.
struct StatusUpdate {
  SyncState state;
  std::string message;
  std::optional<std::uint64_t> last_sync_ms;
  std::optional<sync::SyncSummary> summary;
};

// With `snapshot` (the worker's publishes), made only while the generation is still that value.
void publish_status(const shell::AppHandle& app, DriveSync& service, StatusUpdate update,
                    std::optional<std::uint64_t> snapshot = std::nullopt);

// Sends the status to the window "settings"; nothing is delivered when it is not open.
void emit_sync_status(const shell::AppHandle& app, const SyncStatus& status);

// "Drive sync: " and the first 64 characters of the message.
std::string tray_status_line(std::string_view message);

}  // namespace vantu::app
