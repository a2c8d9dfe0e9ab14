#pragma once

// The shared steps of the sync commands and the operations behind them. Each configuration
// change copies, saves "config.json" and stores under the service's change lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "sync/sync_config.hpp"

namespace vantu::app {

// The page's view of the sync (never the password): configured, serverUrl, email, localDir,
// remoteBase, intervalMs, excludes, uploadLimitKbps, downloadLimitKbps, paused, conflicts, status.
shell::Json public_state(const shell::AppHandle& app);

// A copy of the live configuration, or "sync is not set up".
std::expected<sync::SyncConfig, std::string> require_config(const shell::AppHandle& app);

// `config` with its password: before the worker's first cycle the live configuration holds none,
// and it is then read from the password store for the configuration's server and e-mail. Calls
// the store, so never on the event loop.
std::expected<sync::SyncConfig, std::string> with_password(const shell::AppHandle& app,
                                                           sync::SyncConfig config);

// Applies `change` to a copy of the live configuration, saves it and stores it as the live one.
std::expected<void, std::string> update_config(
    const shell::AppHandle& app, const std::function<void(sync::SyncConfig&)>& change);

struct SyncOptions {
  std::optional<std::uint64_t> interval_ms;  // 0 leaves the interval as it is
  std::optional<std::vector<std::string>> excludes;
  std::optional<std::uint64_t> upload_limit_kbps;  // KiB/s; 0 is no limit
  std::optional<std::uint64_t> download_limit_kbps;
};

// Changes the given options and wakes the worker; answers the page's view.
std::expected<shell::Json, std::string> apply_sync_options(const shell::AppHandle& app,
                                                           const SyncOptions& options);

// Deletes the stored password and "config.json" (all or nothing), cancels a running pass and
// waits for its end, then shows "Not set up"; answers the page's view. Blocks: not for the event
// loop. The local folder and the files on the server stay.
std::expected<shell::Json, std::string> sync_disconnect(const shell::AppHandle& app);

}  // namespace vantu::app
