#pragma once

// The first stage of a pass, which conflict resolutions share: the client, both sides listed as
// the sync sees them, and the journal the plan starts from.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync/journal_log.hpp"
#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_config.hpp"
#include "sync/sync_plan.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {

// The client of a pass or resolution: the configured account and remote folder with the
// configured limits; `cancelled` (when given) ends its requests.
Result<WebDavClient> connect(const SyncConfig& config, std::function<bool()> cancelled = {});

// The account and remote folder that the journal of `config` belongs to.
Pairing pairing_of(const SyncConfig& config);

// Both sides as the sync sees them: the server's names paired with the local ones, and what is
// never synced (reserved names, the client's temporary files, the excludes) left out.
struct Listings {
  RemoteListing remote;
  LocalListing local;
};

// Leaves out of both listings what is never synced.
void leave_out_unsynced(Listings& listings, const std::vector<std::string>& excludes);

// Lists the server and scans `local_dir`, pairs the names and leaves out what is never synced;
// `names` (when given) gets how the server names what was paired under a local name.
Result<Listings> list_sides(WebDavClient& client, const std::filesystem::path& local_dir,
                            const std::vector<std::string>& excludes, RemoteNames* names = nullptr);

// What a pass plans from.
struct Snapshot {
  Listings first;
  // The server's listing before anything was left out, where that changed it.
  std::optional<RemoteListing> remote_all;
  RemoteNames names;
  // Local folders whose contents could not all be read ("" for the root): what lies below them
  // is unknown, not absent.
  std::unordered_set<std::string> unreadable;
  // The journal of the last completed pass with the work recorded since, in-doubt and racy
  // entries settled; and the log the pass goes on recording in.
  Journal journal;
  JournalLog log;
  // Failures met on the way, which the pass reports; none stopped it.
  std::vector<std::string> errors;

  const RemoteListing& remote_as_listed() const { return remote_all ? *remote_all : first.remote; }
};

// Lists both sides (removing the client's stale temporary files, which only the holder of the
// folder lock may do), and reads the journal that belongs to `config`'s pairing.
Result<Snapshot> take_snapshot(WebDavClient& client, const SyncConfig& config);

}  // namespace vantu::sync
