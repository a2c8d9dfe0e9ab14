#include "sync/sync_plan.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vantu::sync {

namespace {

bool is_delete(ActionKind kind) {
  return kind == ActionKind::DeleteLocal || kind == ActionKind::DeleteRemote;
}

std::string_view opaque_tag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  const size_t first = tag.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return tag.substr(first, tag.find_last_not_of('"') + 1 - first);
}

bool local_changed(const LocalEntry& l, const JournalEntry& j) {
  return l.size != j.size || to_journal_mtime(l.mtime_ms) != j.localMtime;
}

bool remote_changed(const RemoteEntry& r, const JournalEntry& j) {
  return !same_entity_tag(r.etag, j.etag);
}

std::optional<ActionKind> decide(const RemoteEntry* r, const LocalEntry* l, const JournalEntry* j) {
  if (r && l) {
    if (r->is_dir != l->is_dir) return ActionKind::Conflict;
    if (r->is_dir) return std::nullopt;
    // Without a journal entry nothing tells which side is newer, so neither may be overwritten.
    if (!j) return ActionKind::Conflict;
    const bool lc = local_changed(*l, *j);
    const bool rc = remote_changed(*r, *j);
    if (lc && rc) return ActionKind::Conflict;
    if (rc) return ActionKind::Download;
    if (lc) return ActionKind::Upload;
    return std::nullopt;
  }
  if (r) {
    if (r->is_dir) return j ? ActionKind::DeleteRemote : ActionKind::MkdirLocal;
    return j && !remote_changed(*r, *j) ? ActionKind::DeleteRemote : ActionKind::Download;
  }
  if (l) {
    if (l->is_dir) return j ? ActionKind::DeleteLocal : ActionKind::MkdirRemote;
    return j && !local_changed(*l, *j) ? ActionKind::DeleteLocal : ActionKind::Upload;
  }
  return std::nullopt;
}

template <typename Map>
const typename Map::mapped_type* find_entry(const Map& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view action_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::MkdirLocal:
      return "mkdirLocal";
    case ActionKind::MkdirRemote:
      return "mkdirRemote";
    case ActionKind::Download:
      return "download";
    case ActionKind::Upload:
      return "upload";
    case ActionKind::DeleteLocal:
      return "deleteLocal";
    case ActionKind::DeleteRemote:
      return "deleteRemote";
    case ActionKind::Conflict:
      return "conflict";
  }
  std::abort();
}

std::optional<int> order_rank(ActionKind kind) {
  switch (kind) {
    case ActionKind::MkdirLocal:
    case ActionKind::MkdirRemote:
      return 0;
    case ActionKind::Download:
    case ActionKind::Upload:
      return 1;
    case ActionKind::Conflict:
      return 2;
    case ActionKind::DeleteLocal:
    case ActionKind::DeleteRemote:
      return std::nullopt;
  }
  std::abort();
}

bool same_entity_tag(std::string_view a, std::string_view b) {
  return opaque_tag(a) == opaque_tag(b);
}

std::vector<SyncAction> plan_actions(const RemoteListing& remote, const LocalListing& local,
                                     const Journal& journal) {
  // The maps' own keys, pointed to: a copy of every path would cost as much as a listing.
  std::vector<const std::string*> paths;
  paths.reserve(remote.size() + local.size() + journal.size());
  for (const auto& [path, entry] : remote)
    paths.push_back(&path);
  for (const auto& [path, entry] : local)
    paths.push_back(&path);
  for (const auto& [path, entry] : journal)
    paths.push_back(&path);
  std::sort(paths.begin(), paths.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const std::string* a, const std::string* b) { return *a == *b; }),
              paths.end());

  std::vector<SyncAction> plan;
  for (const std::string* path : paths) {
    const auto kind =
        decide(find_entry(remote, *path), find_entry(local, *path), find_entry(journal, *path));
    if (kind) plan.push_back({*path, *kind});
  }
  return plan;
}

std::vector<SyncAction> order_actions(std::vector<SyncAction> plan) {
  auto first_delete = std::stable_partition(plan.begin(), plan.end(),
                                            [](const SyncAction& a) { return !is_delete(a.kind); });
  std::stable_sort(plan.begin(), first_delete, [](const SyncAction& a, const SyncAction& b) {
    return std::pair(path_depth(a.path), *order_rank(a.kind)) <
           std::pair(path_depth(b.path), *order_rank(b.kind));
  });
  std::stable_sort(first_delete, plan.end(), [](const SyncAction& a, const SyncAction& b) {
    return path_depth(a.path) > path_depth(b.path);
  });
  return plan;
}

}  // namespace vantu::sync
