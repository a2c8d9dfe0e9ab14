#include "sync/conflict_resolution.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "sync/clock.hpp"
#include "sync/excludes.hpp"
#include "sync/file_io.hpp"
#include "sync/folder_lock.hpp"
#include "sync/journal_rebuild.hpp"
#include "sync/local_scan.hpp"
#include "sync/remove_local.hpp"
#include "sync/state_files.hpp"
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

// Copies the file at `from` over `to` through a temporary file beside `to`, so `to` holds either
// its old or the whole new content. A folder at either end fails.
Status replace_with_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error_text(errno));
  struct stat info;
  if (::fstat(in, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(in);
    return fail(os_error_text(code));
  }
  const std::filesystem::path temp = temporary_sibling(to);
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return fail(os_error_text(code));
  }
  auto abandon = [&](int code) -> Status {
    ::close(in);
    ::close(out);
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  };
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return abandon(errno);
      }
      done += w;
    }
  }
  if (::fsync(out) != 0) return abandon(errno);
  ::close(in);
  if (::close(out) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  if (std::rename(temp.c_str(), to.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  return {};
}

Status keep_local(WebDavClient& client, const Conflict& entry,
                  const std::filesystem::path& location,
                  const std::filesystem::path& copy_location) {
  std::error_code error;
  std::filesystem::create_directories(location.parent_path(), error);
  if (error) return fail(os_error_text(error.value()));
  if (auto copied = replace_with_copy(copy_location, location); !copied) return copied;
  auto source = UploadSource::open_file(location);
  if (!source) return fail(source.error());
  if (auto sent = client.put(entry.path, std::move(*source), content_type_for(entry.path)); !sent)
    return sent;
  if (auto removed = remove_local(copy_location); !removed) return removed;
  return client.remove(entry.conflictCopy);
}

// Records the two touched paths as the listings now show them, leaving every other entry alone.
Status refresh_journal(WebDavClient& client, const SyncConfig& config,
                       const std::filesystem::path& local_dir, const Conflict& entry) {
  if (auto base = client.ensure_base(); !base) return base;
  auto remote = client.list_all();
  if (!remote) return fail(remote.error());
  LocalListing local = scan_local(local_dir);
  if (!config.excludes.empty()) {
    filter_remote_excluded(*remote, config.excludes);
    filter_local_excluded(local, config.excludes);
  }
  Journal journal = load_journal(local_dir);
  for (const std::string& path : {entry.path, entry.conflictCopy}) {
    if (auto recorded = journal_entry_for(path, *remote, local)) {
      journal.insert_or_assign(path, *recorded);
    } else {
      journal.erase(path);
    }
  }
  return save_journal(local_dir, journal);
}

}  // namespace

Status resolve_conflict(const SyncConfig& config, std::string_view path, Resolution resolution) {
  const std::filesystem::path local_dir = config.localDir;
  // Held throughout, so a pass of this folder neither interleaves its state writes nor merges
  // conflicts into a list that this resolution then overwrites.
  FolderLock lock(local_dir);
  auto created =
      WebDavClient::create(config.serverUrl, config.email, config.password, config.remoteBase);
  if (!created) return fail(created.error());
  WebDavClient client =
      std::move(*created).with_limits(config.uploadLimitBps, config.downloadLimitBps);

  std::vector<Conflict> list = load_conflicts(local_dir);
  auto found = std::ranges::find(list, path, &Conflict::path);
  if (found == list.end()) return fail(fmt::format("no unresolved conflict for {}", path));
  const Conflict entry = *found;
  auto location = local_path(local_dir, entry.path);
  if (!location) return fail(location.error());
  auto copy_location = local_path(local_dir, entry.conflictCopy);
  if (!copy_location) return fail(copy_location.error());

  switch (resolution) {
    case Resolution::KeepLocal:
      if (auto kept = keep_local(client, entry, *location, *copy_location); !kept) return kept;
      break;
    case Resolution::KeepRemote:
      if (auto removed = remove_local(*copy_location); !removed) return removed;
      if (auto removed = client.remove(entry.conflictCopy); !removed) return removed;
      break;
    case Resolution::KeepBoth:
      break;
  }

  if (auto refreshed = refresh_journal(client, config, local_dir, entry); !refreshed)
    return refreshed;
  remove_conflict(list, path);
  if (auto saved = save_conflicts(local_dir, list); !saved) return saved;
  (void)append_activity(
      local_dir,
      {ActivityEntry::make(now_ms(), std::string(activity_kind(resolution)), std::string(path))});
  return {};
}

}  // namespace vantu::sync
