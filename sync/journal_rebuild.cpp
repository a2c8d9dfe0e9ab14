#include "sync/journal_rebuild.hpp"

namespace vantu::sync {

std::optional<JournalEntry> journal_entry_for(const std::string& path, const RemoteListing& remote,
                                              const LocalListing& local) {
  auto remote_it = remote.find(path);
  auto local_it = local.find(path);
  if (remote_it == remote.end() || local_it == local.end()) return std::nullopt;
  const RemoteEntry& r = remote_it->second;
  const LocalEntry& l = local_it->second;
  if (r.is_dir != l.is_dir) return std::nullopt;
  if (r.is_dir) return JournalEntry{EntryKind::Dir, "", 0, 0};
  return JournalEntry{EntryKind::File, r.etag, l.size, to_journal_mtime(l.mtime_ms)};
}

Journal rebuild_journal(const RemoteListing& remote, const LocalListing& local) {
  Journal journal;
  for (const auto& [path, entry] : remote) {
    if (auto recorded = journal_entry_for(path, remote, local)) journal.emplace(path, *recorded);
  }
  return journal;
}

}  // namespace vantu::sync
