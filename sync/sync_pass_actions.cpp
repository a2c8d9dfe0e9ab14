#include "sync/sync_pass_actions.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string_view>

#include "base/os_error.hpp"
#include "base/relative_path.hpp"
#include "sync/conflict_name.hpp"
#include "sync/content_digest.hpp"
#include "sync/file_io.hpp"
#include "sync/local_scan.hpp"
#include "sync/lock_probe.hpp"
#include "sync/remote_listing.hpp"
#include "sync/remove_local.hpp"
#include "sync/upload_source.hpp"
#include "sync/webdav_url.hpp"

namespace vantu::sync {
namespace {

std::optional<LocalEntry> first_listed(const PassWork& work, const std::string& path) {
  auto it = work.local.find(path);
  if (it == work.local.end()) return std::nullopt;
  return it->second;
}

void note_local(PassWork& work, const std::string& path, const std::filesystem::path& location) {
  work.local_written[path] = local_entry_at(location, path);
}

Status record(PassWork& work, const std::string& path, ActionResult result) {
  auto logged = work.log.result(path, result);
  work.recorded.insert_or_assign(path, std::move(result));
  return logged;
}

const JournalEntry kDirEntry{EntryKind::Dir, "", 0, 0};

// How long a server may go on with an upload this client cut off before it shows what it kept.
constexpr std::chrono::seconds kCutUploadSettling{30};

// What an upload is checked against once the server took it: a write to the file meanwhile
// changes its status-change time even where size and last-write time stay.
struct SentState {
  std::optional<LocalEntry> entry;
  int64_t ctime_ns = 0;

  bool operator==(const SentState&) const = default;
};

SentState sent_state(const std::filesystem::path& location, const std::string& path) {
  struct stat info;
  SentState state;
  if (::lstat(location.c_str(), &info) == 0)
    state.ctime_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
  state.entry = local_entry_at(location, path);
  return state;
}

// The entry of a file as uploaded: the tag its upload gave it and the local state that was sent.
// A file that changed while it went up keeps that state, so the next pass sends it again; where
// only its status-change time tells, the time is journalled one off for the same reason.
JournalEntry uploaded_entry(const SentState& before, const SentState& after, std::string etag) {
  JournalEntry entry{EntryKind::File, std::move(etag), before.entry->size,
                     to_journal_mtime(before.entry->mtime_ms)};
  if (after != before && after.entry && after.entry->size == before.entry->size &&
      after.entry->mtime_ms == before.entry->mtime_ms)
    entry.local_mtime -= 1;
  return entry;
}

// The entry of a file whose upload was cut off, for what the server then holds (its earlier
// version, or on some servers the part received): its tag and length, so that the next pass finds
// only the local side changed and uploads again.
JournalEntry cut_off_entry(const SentState& before, const SentState& after,
                           const RemoteEntry& held) {
  JournalEntry entry = uploaded_entry(before, after, held.etag);
  entry.size = static_cast<uint64_t>(held.size);
  if (after.entry && to_journal_mtime(after.entry->mtime_ms) == entry.local_mtime)
    entry.local_mtime -= 1;
  return entry;
}

using base::parent_of;

// Creates the folders of `relative` one by one without passing through anything that is not a
// real directory, so a link placed in the tree never leads a write outside the local folder.
Status make_local_dirs(const std::filesystem::path& local_dir, std::string_view relative) {
  std::filesystem::path current = local_dir;
  Status made;
  base::for_each_segment(relative, [&](std::string_view segment) {
    current /= segment;
    struct stat info;
    if (::lstat(current.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return true;
      const bool last = segment.data() + segment.size() == relative.data() + relative.size();
      made = fail(base::os_error_text(last ? EEXIST : ENOTDIR));
      return false;
    }
    if (errno != ENOENT || (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)) {
      made = fail(base::os_error_text(errno));
      return false;
    }
    return true;
  });
  return made;
}

// Downloads `path` to `location`, replacing what is there only while it is still `expected`.
Result<Outcome> download_to(PassWork& work, const std::string& path,
                            const std::filesystem::path& location,
                            const std::optional<LocalEntry>& expected) {
  if (auto parents = make_local_dirs(work.local_dir, parent_of(path)); !parents)
    return fail(parents.error());
  bool changed = false;
  auto unchanged = [&]() -> Status {
    if (local_entry_at(location, path) != expected) {
      changed = true;
      return fail("changed locally during the pass");
    }
    // A program holding the file open with a lock would go on writing to the replaced copy.
    auto locked = locked_by_another_program(location);
    if (!locked) return fail(locked.error());
    if (*locked) return fail("the file is held with a lock by another program");
    return work.log.intent(path);
  };
  const auto listed = work.remote.find(path);
  const std::optional<int64_t> size =
      listed == work.remote.end() ? std::nullopt : std::optional(listed->second.size);
  // A racy token is journalled with the content it stands for.
  std::optional<ContentDigest> digest;
  if (listed != work.remote.end() && listed->second.racy) digest.emplace();
  Status got = work.client.get(work.names.remote_name(path), location, unchanged, size,
                               digest ? &*digest : nullptr);
  if (changed) return Outcome::Skipped;
  if (!got) return fail(got.error());
  // Journalled with the tag it was listed with: should the server have changed since, the next
  // pass downloads again.
  auto written = local_entry_at(location, path);
  if (!written || written->is_dir || listed == work.remote.end()) {
    note_local(work, path, location);
    return Outcome::Done;
  }
  if (auto logged = record(work, path,
                           JournalEntry{EntryKind::File, listed->second.etag, written->size,
                                        to_journal_mtime(written->mtime_ms),
                                        digest ? digest->finish() : std::string()});
      !logged)
    return fail(logged.error());
  return Outcome::Done;
}

// The condition for writing over `path`: the server must still hold what the first listing had
// there; none when it no longer does. A weak tag (handed out for about a second after a write)
// never matches, so the file is looked at again: unchanged, its tag of now is asked for, and while
// that is still weak only its presence. A change token is no tag the server knows: the file is
// looked at again the same way, and the write then asks only that something is there.
Result<std::optional<Precondition>> write_condition(PassWork& work, const std::string& path) {
  auto it = work.remote_all.find(path);
  if (it == work.remote_all.end()) return Precondition{};
  const RemoteEntry& listed = it->second;
  const bool token = is_change_token(listed.etag);
  if (listed.is_dir || (!token && !listed.etag.starts_with("W/"))) return Precondition{listed.etag};
  const std::string remote = work.names.remote_name(path);
  if (token) {
    auto now = work.client.propfind(remote, 0);
    if (!now) return fail(now.error());
    if (!*now || (*now)->self->is_dir || (*now)->self->etag != listed.etag) return std::nullopt;
    return Precondition{std::string()};
  }
  auto now = work.client.listed_now(remote);
  if (!now) return fail(now.error());
  if (!*now || !same_entity_tag((*now)->etag, listed.etag)) return std::nullopt;
  return Precondition{(*now)->etag.starts_with("W/") ? std::string() : (*now)->etag};
}

// Uploads only while the server holds at `path` what the first listing had there.
Result<Outcome> upload_from(PassWork& work, const std::string& path,
                            const std::filesystem::path& location) {
  auto condition = write_condition(work, path);
  if (!condition) return fail(condition.error());
  if (!*condition) return Outcome::Skipped;
  const SentState before = sent_state(location, path);
  auto source = UploadSource::open_file(location, path);
  if (!source) return fail(source.error());
  if (!before.entry) return fail(base::os_error_text(ENOENT));
  if (auto noted = work.log.intent(path); !noted) return fail(noted.error());
  // Kept for a change token, which vouches for no content in the second of this write.
  source->start_digest();
  UploadSource watched = *source;
  auto sent = work.client.put_if(work.names.remote_name(path), **condition, std::move(*source),
                                 content_type_for(path));
  // Cut off when the file changed under the read: the server keeps its earlier version, or the
  // part it received. Whichever it holds is journalled with the state read, so the next pass
  // uploads the file again over it rather than taking it for a change on the server.
  const bool cut_off = !sent && watched.changed_while_read();
  if (!sent && !cut_off) return fail(sent.error());
  if (sent && !*sent) return Outcome::Skipped;
  work.remote_written.insert(path);
  // A server may still be storing what it received of a cut upload.
  Status settled =
      cut_off ? work.client.wait_while_locked(work.names.remote_name(path), kCutUploadSettling)
              : Status{};
  // The tag of what this upload stored: a later one in the final listing is a change on the
  // server, not this pass's own.
  auto held = work.client.listed_now(work.names.remote_name(path));
  const SentState after = sent_state(location, path);
  if (cut_off && held && !*held) {
    // Nothing there: the next pass finds a new local file.
    if (auto logged = record(work, path, std::nullopt); !logged) return fail(logged.error());
    return Outcome::Skipped;
  }
  JournalEntry entry;
  Result<std::string> kept_digest;
  if (cut_off && held) {
    entry = cut_off_entry(before, after, **held);
    // Where its token vouches for no content, what the server kept is known by its content.
    if ((*held)->racy) {
      kept_digest = work.client.content_digest(work.names.remote_name(path), (*held)->size);
      if (kept_digest) {
        entry.content_sha256 = *kept_digest;
      } else {
        entry.etag.clear();
      }
    }
  } else {
    entry = uploaded_entry(before, after, held && *held ? (*held)->etag : "");
    if (is_change_token(entry.etag)) entry.content_sha256 = watched.digest();
  }
  auto logged = record(work, path, std::move(entry));
  if (!settled) return fail(settled.error());
  if (!held) return fail(held.error());
  if (!kept_digest) return fail(kept_digest.error());
  if (!logged) return fail(logged.error());
  return cut_off ? Outcome::Skipped : Outcome::Done;
}

Result<Outcome> delete_local(PassWork& work, const std::string& path,
                             const std::filesystem::path& location) {
  const std::optional<LocalEntry> expected = first_listed(work, path);
  if (local_entry_at(location, path) != expected) return Outcome::Skipped;
  if (expected && expected->is_dir) {
    // Only an emptied directory goes: what is still below it was not deleted by this pass.
    if (::rmdir(location.c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) return Outcome::Spared;
      if (errno != ENOENT) return fail(base::os_error_text(errno));
    }
  } else if (auto removed = remove_local(work.local_dir, path); !removed) {
    return fail(removed.error());
  }
  work.local_written[path] = std::nullopt;
  if (auto logged = record(work, path, std::nullopt); !logged) return fail(logged.error());
  return Outcome::Done;
}

// Whether the first remote listing holds something below the folder `path` that this pass has
// not deleted, which a DELETE of the folder would take with it.
bool has_survivors_below(const PassWork& work, const std::string& path) {
  const std::string prefix = path + "/";
  for (const auto& [listed, entry] : work.remote_all) {
    if (listed.starts_with(prefix) && !work.remote_deleted.contains(listed)) return true;
  }
  return false;
}

// A folder's entity tag changes with the deletes below it, so instead the folder is looked at
// again right before it goes: it must still be a folder and hold nothing this pass did not
// delete. Every response of the answer counts, also those whose names the listing skips.
Result<Outcome> folder_still_empty(PassWork& work, const std::string& path) {
  const std::string remote = work.names.remote_name(path);
  auto answer = work.client.propfind(remote, 1);
  if (!answer) {
    // Some servers refuse a folder's URL when a file took its place; that file is no error.
    auto item = work.client.propfind(remote, 0);
    if (item && *item && !(*item)->self->is_dir) return Outcome::Skipped;
    return fail(answer.error());
  }
  // Not found as a folder: gone, or a file now; either way the next pass looks again.
  if (!*answer) return Outcome::Skipped;
  const Multistatus& listed = **answer;
  if (!listed.self->is_dir) return Outcome::Skipped;
  if (listed.unusable > 0) return Outcome::Spared;
  // The answer names items as the server does; what this pass deleted is kept in local naming.
  auto deleted = [&](const std::string& name) {
    if (work.names.remote_of.empty()) return work.remote_deleted.contains(name);
    return std::ranges::any_of(work.remote_deleted, [&](const std::string& local) {
      return work.names.remote_name(local) == name;
    });
  };
  for (const RemoteEntry& entry : listed.entries) {
    if (!deleted(entry.path)) return Outcome::Spared;
  }
  return Outcome::Done;
}

Result<Outcome> delete_remote(PassWork& work, const std::string& path,
                              const std::filesystem::path& location) {
  // The local item may have come back since the first listing; its server copy is then kept.
  if (local_entry_at(location, path) != first_listed(work, path)) return Outcome::Skipped;
  auto it = work.remote.find(path);
  if (it == work.remote.end()) return Outcome::Skipped;
  const RemoteEntry& listed = it->second;
  if (listed.is_dir) {
    if (has_survivors_below(work, path)) return Outcome::Spared;
    auto state = folder_still_empty(work, path);
    if (!state || *state != Outcome::Done) return state;
    if (auto removed = work.client.remove_folder(work.names.remote_name(path)); !removed)
      return fail(removed.error());
  } else {
    auto condition = write_condition(work, path);
    if (!condition) return fail(condition.error());
    if (!*condition) return Outcome::Skipped;
    auto removed = work.client.remove_if(work.names.remote_name(path), **condition);
    if (!removed) return fail(removed.error());
    if (!*removed) return Outcome::Skipped;
  }
  work.remote_deleted.insert(path);
  work.remote_written.insert(path);
  if (auto logged = record(work, path, std::nullopt); !logged) return fail(logged.error());
  return Outcome::Done;
}

Result<Outcome> resolve_by_copy(PassWork& work, const std::string& path,
                                const std::filesystem::path& location) {
  const std::optional<LocalEntry> current = local_entry_at(location, path);
  std::optional<std::string> copy;
  if (current) {
    if (current != first_listed(work, path)) return Outcome::Skipped;
    struct stat info;
    if (::lstat(location.c_str(), &info) != 0) return fail(base::os_error_text(errno));
    // Only a regular file's content goes up with its copy; anything else keeps its place as one.
    const bool file = S_ISREG(info.st_mode);
    auto name = conflict_copy_name(path, work.local_dir, work.remote_all, work.now);
    if (!name) return fail(name.error());
    auto copy_location = local_path(work.local_dir, *name);
    if (!copy_location) return fail(copy_location.error());
    // Forgotten first: once moved, the path must not read as deleted locally.
    if (auto logged = record(work, path, std::nullopt); !logged) return fail(logged.error());
    if (std::rename(location.c_str(), copy_location->c_str()) != 0)
      return fail(base::os_error_text(errno));
    work.local_written[path] = std::nullopt;
    note_local(work, *name, *copy_location);
    // A name taken on the server meanwhile refuses the upload; the copy then goes up as a new
    // local item in a later pass.
    if (file) {
      if (auto sent = upload_from(work, *name, *copy_location); !sent) return fail(sent.error());
    }
    work.conflict_copies.push_back(*name);
    copy = std::move(*name);
  }
  const RemoteEntry& remote = work.remote.at(path);
  if (remote.is_dir) {
    if (auto made = make_local_dirs(work.local_dir, path); !made) return fail(made.error());
    note_local(work, path, location);
    if (auto logged = record(work, path, kDirEntry); !logged) return fail(logged.error());
  } else {
    auto taken = download_to(work, path, location, std::nullopt);
    if (!taken || *taken != Outcome::Done) return taken;
  }
  if (copy) work.conflict_list.push_back(Conflict{path, *copy, work.now});
  return Outcome::Done;
}

}  // namespace

Result<Outcome> carry_out(PassWork& work, const SyncAction& action) {
  const std::string& path = action.path;
  auto location = local_path(work.local_dir, path);
  if (!location) return fail(location.error());
  switch (action.kind) {
    case ActionKind::MkdirLocal:
      if (auto made = make_local_dirs(work.local_dir, path); !made) return fail(made.error());
      note_local(work, path, *location);
      if (auto logged = record(work, path, kDirEntry); !logged) return fail(logged.error());
      return Outcome::Done;
    case ActionKind::MkdirRemote:
      if (auto made = work.client.mkcol(work.names.remote_name(path)); !made)
        return fail(made.error());
      work.remote_written.insert(path);
      if (auto logged = record(work, path, kDirEntry); !logged) return fail(logged.error());
      return Outcome::Done;
    case ActionKind::Download:
      return download_to(work, path, *location, first_listed(work, path));
    case ActionKind::Upload:
      return upload_from(work, path, *location);
    case ActionKind::DeleteLocal:
      return delete_local(work, path, *location);
    case ActionKind::DeleteRemote:
      return delete_remote(work, path, *location);
    case ActionKind::Conflict:
      return resolve_by_copy(work, path, *location);
  }
  std::abort();
}

}  // namespace vantu::sync
