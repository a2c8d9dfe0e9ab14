#include "sync/sync_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "sync/clock.hpp"
#include "sync/excludes.hpp"
#include "sync/file_io.hpp"
#include "sync/folder_lock.hpp"
#include "sync/journal_doubts.hpp"
#include "sync/journal_log.hpp"
#include "sync/journal_rebuild.hpp"
#include "sync/local_entry.hpp"
#include "sync/local_scan.hpp"
#include "sync/racy_entries.hpp"
#include "sync/special_items.hpp"
#include "sync/sync_pass_actions.hpp"
#include "sync/sync_plan.hpp"
#include "sync/temporary_files.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {
namespace {

void say(const SyncProgress& progress, std::string_view text) {
  if (progress.on_message) progress.on_message(text);
}

// The journal of the last completed pass, when it belongs to this account and remote folder,
// with what passes since then recorded in the log before they ended.
Journal journal_for(const SyncConfig& config, const std::filesystem::path& local_dir,
                    const JournalLogReplay& replay) {
  Journal journal;
  auto pairing = load_pairing(local_dir);
  if (!pairing || (pairing->server_url == config.server_url && pairing->email == config.email &&
                   pairing->remote_base == config.remote_base))
    journal = load_journal(local_dir);
  replay.apply(journal);
  if (!config.excludes.empty())
    std::erase_if(journal,
                  [&](const auto& item) { return is_excluded(item.first, config.excludes); });
  return journal;
}

// Whether `path` lies below a folder whose contents the scan could not read.
bool below_unreadable(std::string_view path, const std::unordered_set<std::string>& unreadable) {
  if (unreadable.empty()) return false;
  if (unreadable.contains("")) return true;
  for (size_t slash = path.find('/'); slash != path.npos; slash = path.find('/', slash + 1)) {
    if (unreadable.contains(std::string(path.substr(0, slash)))) return true;
  }
  return false;
}

uint32_t& counter_of(SyncSummary& summary, ActionKind kind) {
  switch (kind) {
    case ActionKind::MkdirLocal:
      return summary.mkdir_local;
    case ActionKind::MkdirRemote:
      return summary.mkdir_remote;
    case ActionKind::Download:
      return summary.downloaded;
    case ActionKind::Upload:
      return summary.uploaded;
    case ActionKind::DeleteLocal:
      return summary.deleted_local;
    case ActionKind::DeleteRemote:
      return summary.deleted_remote;
    case ActionKind::Conflict:
      return summary.conflicts;
  }
  std::abort();
}

template <typename Map>
std::optional<typename Map::mapped_type> entry_of(const Map& map, const std::string& path) {
  auto it = map.find(path);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Same state for the journal's purposes: the kind, and for a file its entity tag and size.
bool same_remote(const std::optional<RemoteEntry>& a, const std::optional<RemoteEntry>& b) {
  if (!a || !b) return !a && !b;
  if (a->is_dir != b->is_dir) return false;
  return a->is_dir || (same_entity_tag(a->etag, b->etag) && a->size == b->size);
}

struct Listings {
  RemoteListing remote;
  LocalListing local;
};

// Whether the final listings' entry is the one an action recorded, a weak tag and its strong
// form taken as one.
bool same_entry(const JournalEntry& listed, const JournalEntry& recorded) {
  return listed.type == recorded.type && same_entity_tag(listed.etag, recorded.etag) &&
         listed.size == recorded.size && listed.local_mtime == recorded.local_mtime;
}

// The new journal: what the final listings agree on, except where a side changed in a way this
// pass did not cause itself, or where an action was not carried out and nothing was written;
// those paths keep the entry the pass started from, so the next pass still sees the difference.
// A path an action settled is journalled as the action left it, so a change after it is seen.
Journal settle_journal(const Journal& start, const Listings& first, const Listings& last,
                       const PassWork& work, const std::unordered_set<std::string>& unsettled) {
  Journal next = rebuild_journal(last.remote, last.local);
  auto keeps_old_entry = [&](const std::string& path) {
    if (work.recorded.contains(path)) return false;
    auto written = work.local_written.find(path);
    const bool local_touched = written != work.local_written.end();
    const bool remote_touched = work.remote_written.contains(path);
    bool keep = unsettled.contains(path) && !local_touched && !remote_touched;
    const auto expected_local = local_touched ? written->second : entry_of(first.local, path);
    keep = keep || entry_of(last.local, path) != expected_local;
    return keep || (!remote_touched &&
                    !same_remote(entry_of(first.remote, path), entry_of(last.remote, path)));
  };
  // Every path is judged before `next` changes; only those that keep their old entry are copied.
  std::unordered_set<std::string> kept;
  for (const auto& [path, entry] : next)
    if (keeps_old_entry(path)) kept.insert(path);
  for (const auto& [path, entry] : start)
    if (!next.contains(path) && keeps_old_entry(path)) kept.insert(path);
  // What the final listings agree on, where their token vouches for no content.
  for (auto it = next.begin(); it != next.end();) {
    const std::string& path = it->first;
    auto settled =
        kept.contains(path) || work.recorded.contains(path)
            ? std::optional(it->second)
            : with_racy_digest(path, it->second, last.remote, last.local, start, work.local_dir);
    if (!settled) {
      it = next.erase(it);
      continue;
    }
    it->second = std::move(*settled);
    ++it;
  }
  for (const std::string& path : kept) {
    // What the pass deleted on the server is gone whatever the old entry says; kept, that entry
    // would make the next pass take an item that came back locally for deleted remotely.
    if (auto old = start.find(path); old != start.end() && !work.remote_deleted.contains(path)) {
      next.insert_or_assign(path, old->second);
    } else {
      next.erase(path);
    }
  }
  for (const auto& [path, result] : work.recorded) {
    if (!result) {
      next.erase(path);
      continue;
    }
    auto listed = next.find(path);
    if (listed == next.end()) {
      next.emplace(path, *result);
    } else if (!same_entry(listed->second, *result)) {
      listed->second = *result;
    } else {
      listed->second.content_sha256 = result->content_sha256;
    }
  }
  return next;
}

Listings filtered(Listings listings, const std::vector<std::string>& excludes) {
  filter_remote_reserved(listings.remote);
  drop_temporaries(listings.remote);
  drop_temporaries(listings.local);
  if (!excludes.empty()) {
    filter_remote_excluded(listings.remote, excludes);
    filter_local_excluded(listings.local, excludes);
  }
  return listings;
}

// The journal to save, from the listings taken again after the actions; they are gone again
// before the journal is written.
Result<Journal> final_journal(WebDavClient& client, const SyncConfig& config, const Journal& start,
                              const Listings& first, const PassWork& work,
                              const std::unordered_set<std::string>& unsettled) {
  auto remote_last = client.list_all();
  if (!remote_last) return fail(remote_last.error());
  LocalListing local_last = scan_local(work.local_dir);
  pair_normalised_names(*remote_last, local_last);
  const Listings last = filtered({std::move(*remote_last), std::move(local_last)}, config.excludes);
  return settle_journal(start, first, last, work, unsettled);
}

}  // namespace

Json summary_to_json(const SyncSummary& summary) {
  Json json = Json::object();
  json["uploaded"] = summary.uploaded;
  json["downloaded"] = summary.downloaded;
  json["deletedLocal"] = summary.deleted_local;
  json["deletedRemote"] = summary.deleted_remote;
  json["mkdirLocal"] = summary.mkdir_local;
  json["mkdirRemote"] = summary.mkdir_remote;
  json["conflicts"] = summary.conflicts;
  json["conflictCopies"] = summary.conflict_copies;
  json["errors"] = summary.errors;
  return json;
}

Result<SyncSummary> sync_pass(const SyncConfig& config, const SyncProgress& progress) {
  auto created =
      WebDavClient::create(config.server_url, config.email, config.password, config.remote_base);
  if (!created) return fail(created.error());
  WebDavClient client =
      std::move(*created).with_limits(config.upload_limit_bps, config.download_limit_bps);
  client.cancelled = progress.cancelled;
  auto cancelled = [&] { return progress.cancelled && progress.cancelled(); };
  const std::filesystem::path local_dir = config.local_dir;
  std::error_code error;
  std::filesystem::create_directories(local_dir, error);
  if (error) return fail(base::os_error_text(error.value()));
  if (auto base = client.ensure_base(); !base) return fail(base.error());

  say(progress, "Scanning…");
  auto acquired = FolderLock::acquire(local_dir);
  if (!acquired) return fail(acquired.error());
  std::optional<FolderLock> lock(std::move(*acquired));
  SyncSummary summary;
  const uint64_t now = now_ms();
  auto count_error = [&](std::string_view message) {
    ++summary.errors;
    if (progress.on_action) progress.on_action("error", message);
  };
  auto report_error = [&](std::string message) {
    count_error(message);
    summary.activity.push_back(ActivityEntry{now, "error", "", std::move(message)});
  };
  // A link or FIFO fails the same way on every pass: its error goes into the activity list once,
  // until the item or the error changes. Items not met again are dropped, so they are new when
  // they come back.
  const std::vector<ReportedItem> reported_before = load_reported(local_dir);
  std::vector<ReportedItem> reported_now;
  auto report_action_error = [&](const std::string& path, std::string message) {
    auto location = local_path(local_dir, path);
    const auto mark = location ? special_item_mark(*location) : std::nullopt;
    if (!mark) return report_error(std::move(message));
    ReportedItem item{path, *mark, message};
    const bool known = std::ranges::find(reported_before, item) != reported_before.end();
    reported_now.push_back(std::move(item));
    if (known) return count_error(message);
    report_error(std::move(message));
  };

  auto listed = client.list_all();
  if (!listed) return fail(listed.error());
  std::vector<UnreadableFolder> unreadable_list;
  LocalListing scanned = scan_local(local_dir, &unreadable_list);
  for (const UnreadableFolder& folder : unreadable_list)
    report_error(fmt::format("scan {}: {}", folder.path.empty() ? local_dir.string() : folder.path,
                             folder.error));
  for (std::string& message : remove_stale_temporaries(local_dir, scanned))
    report_error(std::move(message));
  const RemoteNames names = pair_normalised_names(*listed, scanned);
  // The server's listing as given is kept apart only when filtering changes it: on a large drive
  // a second copy of it is a good part of a pass's memory.
  std::optional<RemoteListing> remote_all;
  if (!config.excludes.empty() || std::ranges::any_of(*listed, [](const auto& item) {
        return has_reserved_segment(item.first);
      }))
    remote_all = *listed;
  const Listings first = filtered({std::move(*listed), std::move(scanned)}, config.excludes);
  std::unordered_set<std::string> unreadable;
  for (UnreadableFolder& folder : unreadable_list)
    unreadable.insert(std::move(folder.path));

  const Pairing pairing{config.server_url, config.email, config.remote_base};
  const JournalLogReplay replay = read_journal_log(local_dir, pairing);
  Journal journal = journal_for(config, local_dir, replay);
  JournalLog log(local_dir, pairing, replay.good_length);
  for (std::string& message : settle_doubts(client, local_dir, first.remote, first.local, names,
                                            replay.in_doubt, journal, log))
    report_error(std::move(message));
  for (std::string& message : verify_racy_entries(client, first.remote, names, journal))
    report_error(std::move(message));
  std::vector<SyncAction> plan = plan_actions(first.remote, first.local, journal);
  // Items below an unreadable folder are unseen, not deleted: they are left as they are.
  std::unordered_set<std::string> unsettled;
  std::erase_if(plan, [&](const SyncAction& action) {
    if (!below_unreadable(action.path, unreadable)) return false;
    unsettled.insert(action.path);
    return true;
  });
  say(progress, plan.empty() ? std::string("Up to date")
                             : fmt::format("Applying {} change(s)…", plan.size()));
  plan = order_actions(std::move(plan));

  // What was done stays recorded in the log for the pass that resumes.
  auto stop = [&]() -> Result<SyncSummary> {
    if (auto flushed = log.flush(); !flushed) return fail(flushed.error());
    return fail(std::string(kPassCancelled));
  };
  PassWork work{.client = client,
                .local_dir = local_dir,
                .remote = first.remote,
                .remote_all = remote_all ? *remote_all : first.remote,
                .local = first.local,
                .names = names,
                .now = now,
                .log = log};
  for (const SyncAction& action : plan) {
    if (cancelled()) return stop();
    const std::string_view name = action_name(action.kind);
    if (progress.on_action) progress.on_action(name, action.path);
    auto outcome = carry_out(work, action);
    if (!outcome && cancelled()) return stop();
    if (!outcome) {
      report_action_error(action.path,
                          fmt::format("{} {}: {}", name, action.path, outcome.error()));
      unsettled.insert(action.path);
    } else if (*outcome == Outcome::Done) {
      ++counter_of(summary, action.kind);
      summary.activity.push_back(ActivityEntry::make(now, std::string(name), action.path));
    } else if (*outcome == Outcome::Skipped) {
      unsettled.insert(action.path);
    }
  }
  summary.conflict_copies = std::move(work.conflict_copies);
  summary.conflict_list = std::move(work.conflict_list);
  if (auto flushed = log.flush(); !flushed) return fail(flushed.error());

  if (cancelled()) return stop();
  auto next_journal = final_journal(client, config, journal, first, work, unsettled);
  if (!next_journal) return fail(next_journal.error());
  if (cancelled()) return stop();
  if (auto saved = save_journal(local_dir, *next_journal); !saved) return fail(saved.error());
  if (auto saved = save_pairing(local_dir, pairing); !saved) return fail(saved.error());
  // Left behind, the log would only repeat what "journal.json" now holds.
  if (auto removed = remove_journal_log(local_dir); !removed)
    report_error(
        fmt::format("remove {}: {}", journal_log_path(local_dir).string(), removed.error()));
  base::log_failure(merge_conflicts(local_dir, summary.conflict_list),
                    "saving the conflicts of the pass");
  base::log_failure(append_activity(local_dir, summary.activity),
                    "saving the activity of the pass");
  if (reported_now != reported_before)
    base::log_failure(save_reported(local_dir, reported_now),
                      "saving the items whose errors are reported");
  lock.reset();
  say(progress, "Idle");
  return summary;
}

}  // namespace vantu::sync
