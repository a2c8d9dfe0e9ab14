#pragma once

// The sync worker: one thread that re-reads "config.json" each cycle, runs a pass when one is due,
// publishes the outcome and sleeps on the wake channel for the configured interval.

#include <cstdint>
#include <memory>
#include <string_view>

#include "shell/core/app.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/wake_channel.hpp"

namespace vantu::app {

// Starts the worker on a detached thread with a 2 MiB stack; a failure to start is fatal.
void start_sync_worker(const shell::AppHandle& app, WakeReceiver receiver,
                       std::weak_ptr<DriveSync> service);

// The worker's body. It reaches the service without keeping it alive between cycles: once the
// service (the channel's only sender) is gone, the channel is closed and the loop returns.
void sync_worker_loop(const shell::AppHandle& app, const WakeReceiver& receiver,
                      const std::weak_ptr<DriveSync>& service);

// The progress hook of a pass: shows `text` on the settings page under the current state, unless
// it is the pass's closing "Idle" or the generation has moved on from `snapshot`.
void sync_progress_callback(const shell::AppHandle& app, DriveSync& service, std::uint64_t snapshot,
                            std::string_view text);

}  // namespace vantu::app
