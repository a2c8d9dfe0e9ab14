#include "sync/conflict_resolution.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "sync/clock.hpp"
#include "sync/conflict_name.hpp"
#include "sync/excludes.hpp"
#include "sync/file_io.hpp"
#include "sync/folder_lock.hpp"
#include "sync/journal_log.hpp"
#include "sync/journal_rebuild.hpp"
#include "sync/pass_snapshot.hpp"
#include "sync/racy_entries.hpp"
#include "sync/remove_local.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_plan.hpp"
#include "sync/upload_source.hpp"
#include "sync/webdav_client.hpp"
#include "sync/webdav_url.hpp"

namespace vantu::sync {
namespace {

std::string_view activity_kind(Resolution resolution) {
  switch (resolution) {
    case Resolution::KeepLocal:
      return "resolveKeepLocal";
    case Resolution::KeepRemote:
      return "resolveKeepRemote";
    case Resolution::KeepBoth:
      return "resolveKeepBoth";
  }
  std::abort();
}

// Copies the regular file at `from` (never through a link) over `to` through a temporary file
// beside `to`, so `to` holds either its old or the whole new content.
Status replace_with_copy(const std::filesystem::path& from, std::string_view from_name,
                         const std::filesystem::path& to) {
  auto source = UploadSource::open_file(from, from_name);
  if (!source) return fail(source.error());
  auto copy = base::AtomicFile::create(to, temporary_sibling(to), 0644);
  if (!copy) return fail(copy.error());
  std::array<char, 1 << 16> buffer;
  for (;;) {
    auto n = source->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto written = copy->write({buffer.data(), *n}); !written) return written;
  }
  if (auto finished = copy->finish(); !finished) return finished;
  return copy->replace();
}

Status keep_local(WebDavClient& client, const RemoteNames& names,
                  const std::filesystem::path& local_dir, const Conflict& entry,
                  const std::filesystem::path& location,
                  const std::filesystem::path& copy_location) {
  std::error_code error;
  std::filesystem::create_directories(location.parent_path(), error);
  if (error) return fail(base::os_error_text(error.value()));
  if (auto copied = replace_with_copy(copy_location, entry.conflict_copy, location); !copied)
    return copied;
  auto source = UploadSource::open_file(location, entry.path);
  if (!source) return fail(source.error());
  if (auto sent = client.put(names.remote_name(entry.path), std::move(*source),
                             content_type_for(entry.path));
      !sent)
    return sent;
  if (auto removed = remove_local(local_dir, entry.conflict_copy); !removed) return removed;
  return client.remove(names.remote_name(entry.conflict_copy));
}

// A relative path of plain names, as the listings give them, naming an item that is synced.
Status check_item_path(std::string_view path) {
  const bool plain = !path.empty() && !path.starts_with('/') && !path.ends_with('/') &&
                     path.find("//") == path.npos && local_path("/", path).has_value() &&
                     !has_reserved_segment(path);
  if (!plain) return fail(fmt::format("\"{}\" is not a synced item", path));
  return {};
}

// The list is a file in the folder that anything may have written: an entry is carried out only
// when it names an item and one of that item's conflict copies, so no entry can steer a removal
// to the folder itself, to the drive's root or to another of the user's items.
Status check_entry(const Conflict& entry) {
  auto refused = [&](const std::string& why) {
    return fail(fmt::format("conflict entry for \"{}\" refused: {}", entry.path, why));
  };
  if (auto checked = check_item_path(entry.path); !checked) return refused(checked.error());
  if (auto checked = check_item_path(entry.conflict_copy); !checked)
    return refused(checked.error());
  if (!is_conflict_copy_of(entry.path, entry.conflict_copy))
    return refused(fmt::format("\"{}\" is not a conflict copy of it", entry.conflict_copy));
  return {};
}

// Records the two touched paths as the listings now show them, leaving every other entry alone.
Status refresh_journal(WebDavClient& client, const SyncConfig& config,
                       const std::filesystem::path& local_dir, const Conflict& entry) {
  if (auto base = client.ensure_base(); !base) return base;
  auto listed = list_sides(client, local_dir, config.excludes);
  if (!listed) return fail(listed.error());
  const auto& [remote, local] = *listed;
  Journal journal = load_journal(local_dir);
  std::vector<std::pair<std::string, ActionResult>> results;
  for (const std::string& path : {entry.path, entry.conflict_copy}) {
    ActionResult recorded = journal_entry_for(path, remote, local);
    if (recorded)
      recorded = with_racy_digest(path, std::move(*recorded), remote, local, journal, local_dir);
    if (recorded) {
      journal.insert_or_assign(path, *recorded);
    } else {
      journal.erase(path);
    }
    results.emplace_back(path, std::move(recorded));
  }
  if (auto saved = save_journal(local_dir, journal); !saved) return saved;
  // A pass that ended early left its records to be replayed over the journal; these come after
  // them, so the replay cannot bring back what the resolution replaced.
  const Pairing pairing = pairing_of(config);
  const JournalLogReplay replay = read_journal_log(local_dir, pairing);
  if (replay.good_length == 0) return {};
  JournalLog log(local_dir, pairing, replay.good_length);
  for (const auto& [path, recorded] : results)
    if (auto noted = log.result(path, recorded); !noted) return noted;
  return log.flush();
}

}  // namespace

Status resolve_conflict(const SyncConfig& config, std::string_view path, Resolution resolution) {
  const std::filesystem::path local_dir = config.local_dir;
  // Held throughout, so a pass of this folder neither interleaves its state writes nor merges
  // conflicts into a list that this resolution then overwrites.
  FolderLock lock(local_dir);
  auto connected = connect(config);
  if (!connected) return fail(connected.error());
  WebDavClient& client = *connected;

  std::vector<Conflict> list = load_conflicts(local_dir);
  auto found = std::ranges::find(list, path, &Conflict::path);
  if (found == list.end()) return fail(fmt::format("no unresolved conflict for {}", path));
  const Conflict entry = *found;
  if (auto checked = check_entry(entry); !checked) return checked;
  auto location = local_path(local_dir, entry.path);
  if (!location) return fail(location.error());
  auto copy_location = local_path(local_dir, entry.conflict_copy);
  if (!copy_location) return fail(copy_location.error());

  // How the server names the items, where it stores their names in another normalisation.
  RemoteNames names;
  if (resolution != Resolution::KeepBoth) {
    if (auto listed = list_sides(client, local_dir, config.excludes, &names); !listed)
      return fail(listed.error());
  }
  switch (resolution) {
    case Resolution::KeepLocal:
      if (auto kept = keep_local(client, names, local_dir, entry, *location, *copy_location); !kept)
        return kept;
      break;
    case Resolution::KeepRemote:
      if (auto removed = remove_local(local_dir, entry.conflict_copy); !removed) return removed;
      if (auto removed = client.remove(names.remote_name(entry.conflict_copy)); !removed)
        return removed;
      break;
    case Resolution::KeepBoth:
      break;
  }

  if (auto refreshed = refresh_journal(client, config, local_dir, entry); !refreshed)
    return refreshed;
  remove_conflict(list, path);
  if (auto saved = save_conflicts(local_dir, list); !saved) return saved;
  base::log_failure(append_activity(local_dir, {ActivityEntry::make(
                                                   now_ms(), std::string(activity_kind(resolution)),
                                                   std::string(path))}),
                    "recording the resolution in the activity list");
  return {};
}

}  // namespace vantu::sync
