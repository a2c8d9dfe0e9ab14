#include "sync/sync_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/relative_path.hpp"
#include "sync/clock.hpp"
#include "sync/folder_lock.hpp"
#include "sync/journal_log.hpp"
#include "sync/journal_settle.hpp"
#include "sync/local_entry.hpp"
#include "sync/pass_snapshot.hpp"
#include "sync/special_items.hpp"
#include "sync/sync_pass_actions.hpp"
#include "sync/sync_plan.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {
namespace {

// A pass runs in stages, each a function below: the snapshot (pass_snapshot.hpp: both sides
// listed, the journal read), the plan, applying it, and recording what the next pass needs.

void say(const SyncProgress& progress, std::string_view text) {
  if (progress.on_message) progress.on_message(text);
}

bool cancelled(const SyncProgress& progress) {
  return progress.cancelled && progress.cancelled();
}

// What the work done so far stays recorded as in the log, for the pass that resumes.
Status stop(JournalLog& log) {
  if (auto flushed = log.flush(); !flushed) return fail(flushed.error());
  return fail(std::string(kPassCancelled));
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

// What a pass reports as it goes: its summary, with every error counted, passed to the progress
// and added to the activity.
struct PassReport {
  const SyncProgress& progress;
  uint64_t now = 0;  // the time of every activity entry and conflict of the pass
  SyncSummary summary;
  // A link or FIFO fails the same way on every pass: its error goes into the activity list once,
  // until the item or the error changes. Items not met again are dropped, so they are new when
  // they come back.
  std::vector<ReportedItem> reported_before;
  std::vector<ReportedItem> reported_now;

  void count_error(std::string_view message) {
    ++summary.errors;
    if (progress.on_action) progress.on_action("error", message);
  }
  void error(std::string message) {
    count_error(message);
    summary.activity.push_back(ActivityEntry{now, "error", "", std::move(message)});
  }
  void action_error(const std::filesystem::path& local_dir, const std::string& path,
                    std::string message) {
    auto location = local_path(local_dir, path);
    const auto mark = location ? special_item_mark(*location) : std::nullopt;
    if (!mark) return error(std::move(message));
    ReportedItem item{path, *mark, message};
    const bool known = std::ranges::find(reported_before, item) != reported_before.end();
    reported_now.push_back(std::move(item));
    if (known) return count_error(message);
    error(std::move(message));
  }
};

// The plan stage: one action per path that needs one, in the order they are carried out.
struct PassPlan {
  std::vector<SyncAction> actions;
  // Paths the pass leaves as they are; their journal entries stay as the pass found them.
  std::unordered_set<std::string> unsettled;
};

// Whether `path` lies below a folder whose contents the scan could not read.
bool below_unreadable(std::string_view path, const std::unordered_set<std::string>& unreadable) {
  if (unreadable.empty()) return false;
  for (std::string_view folder = base::parent_of(path);; folder = base::parent_of(folder)) {
    if (unreadable.contains(std::string(folder))) return true;
    if (folder.empty()) return false;
  }
}

PassPlan plan_pass(const Snapshot& snapshot) {
  PassPlan plan;
  plan.actions = plan_actions(snapshot.first.remote, snapshot.first.local, snapshot.journal);
  // Items below an unreadable folder are unseen, not deleted: they are left as they are.
  std::erase_if(plan.actions, [&](const SyncAction& action) {
    if (!below_unreadable(action.path, snapshot.unreadable)) return false;
    plan.unsettled.insert(action.path);
    return true;
  });
  plan.actions = order_actions(std::move(plan.actions));
  return plan;
}

// The apply stage: every planned action carried out, each failure reported and the pass going
// on; the paths not settled join the plan's. None when the pass was cancelled between actions.
std::optional<std::unordered_set<std::string>> apply_plan(PassWork& work, PassPlan plan,
                                                          PassReport& report) {
  for (const SyncAction& action : plan.actions) {
    if (cancelled(report.progress)) return std::nullopt;
    const std::string_view name = action_name(action.kind);
    if (report.progress.on_action) report.progress.on_action(name, action.path);
    auto outcome = carry_out(work, action);
    if (!outcome && cancelled(report.progress)) return std::nullopt;
    if (!outcome) {
      report.action_error(work.local_dir, action.path,
                          fmt::format("{} {}: {}", name, action.path, outcome.error()));
      plan.unsettled.insert(action.path);
    } else if (*outcome == Outcome::Done) {
      ++counter_of(report.summary, action.kind);
      report.summary.activity.push_back(
          ActivityEntry::make(report.now, std::string(name), action.path));
    } else if (*outcome == Outcome::Skipped) {
      plan.unsettled.insert(action.path);
    }
  }
  report.summary.conflict_copies = std::move(work.conflict_copies);
  report.summary.conflict_list = std::move(work.conflict_list);
  return std::move(plan.unsettled);
}

// The journal the next pass starts from, from both sides listed again. Those listings are gone
// before the journal is written: on a large drive they are a good part of a pass's memory.
Result<Journal> next_journal(WebDavClient& client, const SyncConfig& config,
                             const Snapshot& snapshot, const PassWork& work,
                             const std::unordered_set<std::string>& unsettled) {
  auto last = list_sides(client, work.local_dir, config.excludes);
  if (!last) return fail(last.error());
  return settle_journal(snapshot.journal, snapshot.first, *last, work, unsettled);
}

// The record stage: both sides listed again, and what the next pass starts from written: the
// journal and the pairing (a failure fails the pass), then the conflicts, the activity and the
// reported items.
Status record_pass(WebDavClient& client, const SyncConfig& config, Snapshot& snapshot,
                   const PassWork& work, const std::unordered_set<std::string>& unsettled,
                   PassReport& report) {
  if (auto flushed = snapshot.log.flush(); !flushed) return fail(flushed.error());
  if (cancelled(report.progress)) return stop(snapshot.log);
  auto next = next_journal(client, config, snapshot, work, unsettled);
  if (!next) return fail(next.error());
  if (cancelled(report.progress)) return stop(snapshot.log);
  const std::filesystem::path& local_dir = work.local_dir;
  if (auto saved = save_journal(local_dir, *next); !saved) return fail(saved.error());
  if (auto saved = save_pairing(local_dir, pairing_of(config)); !saved) return fail(saved.error());
  // Left behind, the log would only repeat what "journal.json" now holds.
  if (auto removed = remove_journal_log(local_dir); !removed)
    report.error(
        fmt::format("remove {}: {}", journal_log_path(local_dir).string(), removed.error()));
  base::log_failure(merge_conflicts(local_dir, report.summary.conflict_list),
                    "saving the conflicts of the pass");
  base::log_failure(append_activity(local_dir, report.summary.activity),
                    "saving the activity of the pass");
  if (report.reported_now != report.reported_before)
    base::log_failure(save_reported(local_dir, report.reported_now),
                      "saving the items whose errors are reported");
  return {};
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
  auto client = connect(config, progress.cancelled);
  if (!client) return fail(client.error());
  const std::filesystem::path local_dir = config.local_dir;
  std::error_code error;
  std::filesystem::create_directories(local_dir, error);
  if (error) return fail(base::os_error_text(error.value()));
  if (auto base = client->ensure_base(); !base) return fail(base.error());

  say(progress, "Scanning…");
  auto acquired = FolderLock::acquire(local_dir);
  if (!acquired) return fail(acquired.error());
  std::optional<FolderLock> lock(std::move(*acquired));
  PassReport report{
      .progress = progress, .now = now_ms(), .reported_before = load_reported(local_dir)};

  auto snapshot = take_snapshot(*client, config);
  if (!snapshot) return fail(snapshot.error());
  for (std::string& message : snapshot->errors)
    report.error(std::move(message));

  PassPlan plan = plan_pass(*snapshot);
  say(progress, plan.actions.empty() ? std::string("Up to date")
                                     : fmt::format("Applying {} change(s)…", plan.actions.size()));

  PassWork work{.client = *client,
                .local_dir = local_dir,
                .remote = snapshot->first.remote,
                .remote_all = snapshot->remote_as_listed(),
                .local = snapshot->first.local,
                .names = snapshot->names,
                .now = report.now,
                .log = snapshot->log};
  auto unsettled = apply_plan(work, std::move(plan), report);
  if (!unsettled) return fail(stop(snapshot->log).error());

  if (auto recorded = record_pass(*client, config, *snapshot, work, *unsettled, report); !recorded)
    return fail(recorded.error());
  lock.reset();
  say(progress, "Idle");
  return std::move(report.summary);
}

}  // namespace vantu::sync
