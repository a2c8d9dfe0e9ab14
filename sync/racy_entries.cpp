#include "sync/racy_entries.hpp"

#include <fmt/format.h>

#include <array>

#include "sync/local_scan.hpp"
#include "sync/upload_source.hpp"

namespace vantu::sync {

Result<std::string> local_file_digest(const std::filesystem::path& location,
                                      const LocalEntry& listed) {
  auto changed = [&] { return fail(fmt::format("{} changed since it was listed", listed.path)); };
  if (local_entry_at(location, listed.path) != listed) return changed();
  // The source fails a read once the file's size or times move.
  auto source = UploadSource::open_file(location, listed.path);
  if (!source) return fail(source.error());
  source->start_digest();
  std::array<char, 1 << 16> buffer;
  for (;;) {
    auto n = source->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
  }
  if (local_entry_at(location, listed.path) != listed) return changed();
  return source->digest();
}

std::optional<JournalEntry> with_racy_digest(const std::string& path, JournalEntry agreed,
                                             const RemoteListing& remote, const LocalListing& local,
                                             const Journal& before,
                                             const std::filesystem::path& local_dir) {
  if (agreed.type != EntryKind::File || !is_change_token(agreed.etag)) return agreed;
  if (auto known = before.find(path); known != before.end() && known->second.etag == agreed.etag &&
                                      known->second.size == agreed.size) {
    agreed.content_sha256 = known->second.content_sha256;
    return agreed;
  }
  auto listed = remote.find(path);
  if (listed == remote.end() || !listed->second.racy) return agreed;
  auto held = local.find(path);
  if (held == local.end()) return std::nullopt;
  auto location = local_path(local_dir, path);
  if (!location) return std::nullopt;
  auto digest = local_file_digest(*location, held->second);
  if (!digest) return std::nullopt;
  agreed.content_sha256 = std::move(*digest);
  return agreed;
}

std::vector<std::string> verify_racy_entries(WebDavClient& client, const RemoteListing& remote,
                                             const RemoteNames& names, Journal& journal) {
  std::vector<std::string> failures;
  for (auto& [path, entry] : journal) {
    if (entry.content_sha256.empty()) continue;
    auto listed = remote.find(path);
    // Listed otherwise, the file is a change already, and a missing one no question of content.
    if (listed == remote.end() || listed->second.is_dir || listed->second.etag != entry.etag ||
        static_cast<uint64_t>(listed->second.size) != entry.size)
      continue;
    auto digest = client.content_digest(names.remote_name(path), listed->second.size);
    if (digest && *digest == entry.content_sha256) {
      if (!listed->second.racy) entry.content_sha256.clear();
      continue;
    }
    if (!digest) failures.push_back(fmt::format("compare {}: {}", path, digest.error()));
    entry.etag.clear();
    entry.content_sha256.clear();
  }
  return failures;
}

}  // namespace vantu::sync
