#include "sync/pass_snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sync/excludes.hpp"
#include "sync/journal_doubts.hpp"
#include "sync/local_scan.hpp"
#include "sync/racy_entries.hpp"
#include "sync/temporary_files.hpp"

namespace vantu::sync {
namespace {

// The journal of the last completed pass, when it belongs to this account and remote folder,
// with what passes since then recorded in the log before they ended.
Journal journal_for(const SyncConfig& config, const JournalLogReplay& replay) {
  Journal journal;
  auto pairing = load_pairing(config.local_dir);
  if (!pairing || *pairing == pairing_of(config)) journal = load_journal(config.local_dir);
  replay.apply(journal);
  if (!config.excludes.empty())
    std::erase_if(journal,
                  [&](const auto& item) { return is_excluded(item.first, config.excludes); });
  return journal;
}

}  // namespace

Result<WebDavClient> connect(const SyncConfig& config, std::function<bool()> cancelled) {
  auto created =
      WebDavClient::create(config.server_url, config.email, config.password, config.remote_base);
  if (!created) return fail(created.error());
  WebDavClient client =
      std::move(*created).with_limits(config.upload_limit_bps, config.download_limit_bps);
  client.cancelled = std::move(cancelled);
  return client;
}

Pairing pairing_of(const SyncConfig& config) {
  return Pairing{config.server_url, config.email, config.remote_base};
}

void leave_out_unsynced(Listings& listings, const std::vector<std::string>& excludes) {
  filter_remote_reserved(listings.remote);
  drop_temporaries(listings.remote);
  drop_temporaries(listings.local);
  if (!excludes.empty()) {
    filter_remote_excluded(listings.remote, excludes);
    filter_local_excluded(listings.local, excludes);
  }
}

Result<Listings> list_sides(WebDavClient& client, const std::filesystem::path& local_dir,
                            const std::vector<std::string>& excludes, RemoteNames* names) {
  auto remote = client.list_all();
  if (!remote) return fail(remote.error());
  Listings listings{std::move(*remote), scan_local(local_dir)};
  RemoteNames paired = pair_normalised_names(listings.remote, listings.local);
  if (names != nullptr) *names = std::move(paired);
  leave_out_unsynced(listings, excludes);
  return listings;
}

Result<Snapshot> take_snapshot(WebDavClient& client, const SyncConfig& config) {
  const std::filesystem::path local_dir = config.local_dir;
  auto listed = client.list_all();
  if (!listed) return fail(listed.error());
  std::vector<std::string> errors;
  std::vector<UnreadableFolder> unreadable;
  LocalListing scanned = scan_local(local_dir, &unreadable);
  for (const UnreadableFolder& folder : unreadable)
    errors.push_back(fmt::format(
        "scan {}: {}", folder.path.empty() ? local_dir.string() : folder.path, folder.error));
  std::ranges::move(remove_stale_temporaries(local_dir, scanned), std::back_inserter(errors));
  // The server's listing as given is kept apart only when filtering changes it: on a large drive
  // a second copy of it is a good part of a pass's memory. Names are paired in it first.
  RemoteNames names = pair_normalised_names(*listed, scanned);
  std::optional<RemoteListing> remote_all;
  if (!config.excludes.empty() || std::ranges::any_of(*listed, [](const auto& item) {
        return has_reserved_segment(item.first);
      }))
    remote_all = *listed;
  Listings first{std::move(*listed), std::move(scanned)};
  leave_out_unsynced(first, config.excludes);

  const Pairing pairing = pairing_of(config);
  const JournalLogReplay replay = read_journal_log(local_dir, pairing);
  Snapshot snapshot{
      .first = std::move(first),
      .remote_all = std::move(remote_all),
      .names = std::move(names),
      .unreadable = {},
      .journal = journal_for(config, replay),
      .log = JournalLog(local_dir, pairing, replay.good_length),
      .errors = std::move(errors),
  };
  for (UnreadableFolder& folder : unreadable)
    snapshot.unreadable.insert(std::move(folder.path));
  std::ranges::move(settle_doubts(client, local_dir, snapshot.first.remote, snapshot.first.local,
                                  snapshot.names, replay.in_doubt, snapshot.journal, snapshot.log),
                    std::back_inserter(snapshot.errors));
  std::ranges::move(
      verify_racy_entries(client, snapshot.first.remote, snapshot.names, snapshot.journal),
      std::back_inserter(snapshot.errors));
  return snapshot;
}

}  // namespace vantu::sync
