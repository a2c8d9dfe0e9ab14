#include "sync/journal_doubts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"
#include "base/read_file.hpp"
#include "base/unique_fd.hpp"
#include "sync/file_io.hpp"
#include "sync/racy_entries.hpp"
#include "sync/sync_plan.hpp"

namespace vantu::sync {
namespace {

Result<bool> same_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
  const base::UniqueFd first(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (!first) return fail(base::os_error_text(errno));
  const base::UniqueFd second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!second) return fail(base::os_error_text(errno));
  static constexpr size_t kChunk = 65536;
  std::vector<char> left(kChunk), right(kChunk);
  for (;;) {
    auto n = base::read_full(first.get(), left);
    if (!n) return fail(base::os_error_text(n.error()));
    auto m = base::read_full(second.get(), right);
    if (!m) return fail(base::os_error_text(m.error()));
    if (*n != *m || std::memcmp(left.data(), right.data(), *n) != 0) return false;
    if (*n < kChunk) return true;
  }
}

// Whether the plan would take the pair for a change on both sides.
bool seen_as_conflict(const RemoteEntry& r, const LocalEntry& l, const Journal& journal,
                      const std::string& path) {
  auto recorded = journal.find(path);
  if (recorded == journal.end()) return true;
  return local_changed(l, recorded->second) && remote_changed(r, recorded->second);
}

// The server's copy is fetched into the state folder beside the log and compared there.
Result<bool> same_on_server(WebDavClient& client, const std::filesystem::path& local_dir,
                            const std::string& remote_path, int64_t listed_size,
                            const std::filesystem::path& location) {
  const auto scratch = temporary_sibling(journal_log_path(local_dir));
  if (auto got = client.get(remote_path, scratch, {}, listed_size); !got) return fail(got.error());
  auto same = same_contents(scratch, location);
  if (::unlink(scratch.c_str()) != 0 && same) return fail(base::os_error_text(errno));
  return same;
}

}  // namespace

std::vector<std::string> settle_doubts(WebDavClient& client, const std::filesystem::path& local_dir,
                                       const RemoteListing& remote, const LocalListing& local,
                                       const RemoteNames& names,
                                       const std::unordered_set<std::string>& in_doubt,
                                       Journal& journal, JournalLog& log) {
  std::vector<std::string> failures;
  for (const std::string& path : in_doubt) {
    auto r = remote.find(path);
    auto l = local.find(path);
    if (r == remote.end() || l == local.end() || r->second.is_dir || l->second.is_dir) continue;
    if (!seen_as_conflict(r->second, l->second, journal, path)) continue;
    auto location = local_path(local_dir, path);
    auto same = location ? same_on_server(client, local_dir, names.remote_name(path),
                                          r->second.size, *location)
                         : Result<bool>(fail(location.error()));
    if (!same) {
      failures.push_back(fmt::format("compare {}: {}", path, same.error()));
      continue;
    }
    if (!*same) continue;
    JournalEntry agreed{EntryKind::File, r->second.etag, l->second.size,
                        to_journal_mtime(l->second.mtime_ms)};
    // The contents were the same; a token that vouches for no content keeps what they were.
    if (r->second.racy) {
      auto digest = local_file_digest(*location, l->second);
      if (!digest) {
        failures.push_back(fmt::format("compare {}: {}", path, digest.error()));
        continue;
      }
      agreed.content_sha256 = std::move(*digest);
    }
    if (auto logged = log.result(path, agreed); !logged)
      failures.push_back(fmt::format("compare {}: {}", path, logged.error()));
    journal.insert_or_assign(path, std::move(agreed));
  }
  return failures;
}

}  // namespace vantu::sync
