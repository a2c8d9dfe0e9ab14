#include "src/drivesync/sync_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "shell/core/fatal.hpp"
#include "shell/core/opener.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/publish_status.hpp"
#include "sync/credential_store.hpp"
#include "sync/file_io.hpp"
#include "sync/state_files.hpp"

namespace vantu::app {
namespace {

constexpr std::uint64_t bytes_per_kib = 1024;

// Stored bytes per second for a limit in KiB/s; 2^54 KiB/s and more saturate.
std::uint64_t kbps_to_bps(std::uint64_t kbps) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max() / bytes_per_kib;
  if (kbps > largest) return std::numeric_limits<std::uint64_t>::max();
  return kbps * bytes_per_kib;
}

// Trimmed, empty entries dropped, the first of equal entries kept.
std::vector<std::string> clean_excludes(const std::vector<std::string>& given) {
  std::vector<std::string> cleaned;
  for (const std::string& entry : given) {
    const std::string_view pattern = base::trim_unicode_space(entry);
    if (pattern.empty() || std::ranges::find(cleaned, pattern) != cleaned.end()) continue;
    cleaned.emplace_back(pattern);
  }
  return cleaned;
}

bool means_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::string still_set_up(std::string_view why) {
  return fmt::format("Stop syncing failed; sync is still set up: {}", why);
}

// The password goes first, then "config.json"; when the file cannot go, the password is put
// back. So a failure leaves the set-up whole, and repeating the command finishes it. The store
// is called outside the change lock, which the event loop may be waiting for.
std::expected<void, std::string> forget_setup(DriveSync& service) {
  const auto found = sync::config_path();
  if (!found) return std::unexpected(still_set_up(found.error()));
  const std::filesystem::path& path = *found;
  sync::CredentialStore& store = service.credentials();
  std::optional<sync::CredentialOwner> owner;
  std::optional<std::string> kept;
  if (const auto live = service.config()) {
    owner = sync::credential_owner(live->server_url, live->email);
    auto read = store.read(*owner);
    if (!read) return std::unexpected(still_set_up(read.error()));
    kept = std::move(*read);
  }
  if (auto removed = store.remove(); !removed)
    return std::unexpected(still_set_up(removed.error()));
  std::error_code error;
  {
    const auto changing = service.lock_changes();
    std::filesystem::remove(path, error);
    if (!error || means_not_found(error)) {
      service.store_config(std::nullopt);
      return {};
    }
  }
  const std::string why = fmt::format("{}: {}", path.string(), base::os_error_text(error.value()));
  if (!kept) return std::unexpected(still_set_up(why));
  if (auto restored = store.write(*owner, *kept); !restored)
    return std::unexpected(fmt::format(
        "Stop syncing did not finish: the password is removed, but {} could not be deleted ({}) "
        "and the password could not be put back ({}); repeat Stop syncing",
        path.string(), base::os_error_text(error.value()), restored.error()));
  return std::unexpected(still_set_up(why));
}

}  // namespace

shell::Json public_state(const shell::AppHandle& app) {
  const auto service = drive_sync(app);
  std::optional<sync::SyncConfig> config = service->config();
  if (config) config->password.clear();
  const SyncStatus status = service->status();
  const std::size_t conflicts = config ? sync::load_conflicts(config->local_dir).size() : 0;

  const sync::SyncConfig shown = config.value_or(sync::SyncConfig{});
  shell::Json state = shell::Json::object();
  state["configured"] = config.has_value();
  state["serverUrl"] = shown.server_url;
  state["email"] = shown.email;
  state["localDir"] = shown.local_dir;
  state["remoteBase"] = shown.remote_base;
  state["intervalMs"] = shown.interval_ms;
  state["excludes"] = shown.excludes;
  state["uploadLimitKbps"] = shown.upload_limit_bps / bytes_per_kib;
  state["downloadLimitKbps"] = shown.download_limit_bps / bytes_per_kib;
  state["paused"] = shown.paused;
  state["conflicts"] = conflicts;
  state["status"] = status.write_json();
  return state;
}

std::expected<sync::SyncConfig, std::string> require_config(const shell::AppHandle& app) {
  auto config = drive_sync(app)->config();
  if (!config) return std::unexpected(std::string("sync is not set up"));
  return std::move(*config);
}

std::expected<sync::SyncConfig, std::string> with_password(const shell::AppHandle& app,
                                                           sync::SyncConfig config) {
  if (!config.password.empty()) return config;
  auto kept =
      drive_sync(app)->credentials().read(sync::credential_owner(config.server_url, config.email));
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept)
    return std::unexpected(
        std::string("the password store holds no Drive sync password; set up sync again"));
  config.password = std::move(**kept);
  return config;
}

std::expected<void, std::string> update_config(
    const shell::AppHandle& app, const std::function<void(sync::SyncConfig&)>& change) {
  const auto service = drive_sync(app);
  const auto changing = service->lock_changes();
  auto config = service->config();
  if (!config) return std::unexpected(std::string("sync is not set up"));
  change(*config);
  auto path = sync::config_path();
  if (!path) return std::unexpected(path.error());
  // The password is as stored already: the change lock is never held across the password store.
  if (auto saved = sync::save_config_file(*path, *config); !saved) return saved;
  service->store_config(std::move(config));
  return {};
}

std::expected<shell::Json, std::string> set_paused(const shell::AppHandle& app, bool paused) {
  const auto service = drive_sync(app);
  if (auto updated = update_config(app, [&](sync::SyncConfig& config) { config.paused = paused; });
      !updated)
    return std::unexpected(updated.error());
  publish_status(app, *service,
                 paused ? StatusUpdate{SyncState::paused, "Paused"}
                        : StatusUpdate{SyncState::idle, "Resuming…"});
  if (paused || !service->pass_running())
    base::log_failure(service->wake(), "waking the sync worker");
  return public_state(app);
}

std::expected<shell::Json, std::string> apply_sync_options(const shell::AppHandle& app,
                                                           const SyncOptions& options) {
  auto updated = update_config(app, [&](sync::SyncConfig& config) {
    if (options.interval_ms && *options.interval_ms != 0) config.interval_ms = *options.interval_ms;
    if (options.excludes) config.excludes = clean_excludes(*options.excludes);
    if (options.upload_limit_kbps)
      config.upload_limit_bps = kbps_to_bps(*options.upload_limit_kbps);
    if (options.download_limit_kbps)
      config.download_limit_bps = kbps_to_bps(*options.download_limit_kbps);
  });
  if (!updated) return std::unexpected(updated.error());
  base::log_failure(drive_sync(app)->wake(), "waking the sync worker");
  return public_state(app);
}

std::expected<shell::Json, std::string> sync_disconnect(const shell::AppHandle& app) {
  const auto service = drive_sync(app);
  std::uint64_t stopped = 0;
  {
    const auto setting_up = service->lock_setups();
    if (auto forgotten = forget_setup(*service); !forgotten)
      return std::unexpected(forgotten.error());
    stopped = service->generation();
  }
  // "Not set up" only once the folder sees no more writes. No lock is held meanwhile:
  // a command on the event loop must never wait for a pass.
  service->wait_for_pass_end();
  // Unless a set-up came in the meantime and shows its own status.
  publish_not_set_up(app, *service, stopped);
  return public_state(app);
}

std::expected<void, std::string> sync_now(const shell::AppHandle& app) {
  const auto service = drive_sync(app);
  if (!service->is_configured()) return std::unexpected(std::string("sync is not set up"));
  service->request_sync();
  return service->wake();
}

void open_sync_folder(const shell::AppHandle& app) {
  const auto config = drive_sync(app)->config();
  if (!config) return;
  const auto opener = app.state<shell::Opener>();
  if (!opener) shell::fatal("Opener is not registered as application state");
  base::log_failure(opener->open_path(config->local_dir), "opening the sync folder");
}

}  // namespace vantu::app
