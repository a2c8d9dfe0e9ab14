#include "sync/journal_settle.hpp"

#include <optional>
#include <vector>

#include "sync/journal_rebuild.hpp"
#include "sync/racy_entries.hpp"
#include "sync/sync_plan.hpp"

namespace vantu::sync {
namespace {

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

// Whether the final listings' entry is the one an action recorded, a weak tag and its strong
// form taken as one.
bool same_entry(const JournalEntry& listed, const JournalEntry& recorded) {
  return listed.type == recorded.type && same_entity_tag(listed.etag, recorded.etag) &&
         listed.size == recorded.size && listed.local_mtime == recorded.local_mtime;
}

}  // namespace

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

}  // namespace vantu::sync
