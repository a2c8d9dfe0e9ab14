#pragma once

// Publishing the Drive sync status, the one way it changes after start-up: stored in the service,
// sent to the settings page as "sync:status" and mirrored in the tray menu's four Drive sync items.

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

// The disconnect's publish: the whole status is `SyncStatus::not_set_up` again, so the last pass's
// time and summary are forgotten too.
void publish_not_set_up(const shell::AppHandle& app, DriveSync& service, std::uint64_t snapshot);

// A running pass's progress text: replaces only the message and goes to the settings page; the
// state stays "syncing" and the tray keeps the line of "Syncing…".
void publish_progress(const shell::AppHandle& app, DriveSync& service, std::uint64_t snapshot,
                      std::string_view text);

// "Drive sync: " and the first 64 characters of the message.
std::string tray_status_line(std::string_view message);

}  // namespace vantu::app
