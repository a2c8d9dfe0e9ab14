#include "sync/local_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/unique_dir.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "sync/excludes.hpp"

namespace vantu::sync {

namespace {

// Whole milliseconds truncated toward zero. Before 1970 tv_sec is rounded down and tv_nsec
// counts up from it, so the fraction is measured from the next whole second instead.
int64_t to_unix_ms(const timespec& time) {
  if (time.tv_sec >= 0 || time.tv_nsec == 0) {
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
  }
  return (static_cast<int64_t>(time.tv_sec) + 1) * 1000 -
         (1'000'000'000 - time.tv_nsec) / 1'000'000;
}

struct Walker {
  // Collected first so that the map is built once at its final size, without rehashing.
  std::vector<LocalEntry> entries;
  // Relative path of the directory being read; entries append their name and cut it off again.
  std::string path;
  std::vector<UnreadableFolder>* unreadable = nullptr;
  const ReadDirectoryEntry* read_entry = nullptr;

  void note_unreadable(int error_number) {
    if (unreadable != nullptr)
      unreadable->push_back(UnreadableFolder{path, base::os_error_text(error_number)});
  }

  void walk(base::UniqueFd dir_fd) {
    auto dir = base::open_dir(std::move(dir_fd));
    if (!dir) {
      note_unreadable(dir.error());
      return;
    }
    const int fd = dirfd(dir->get());
    const size_t prefix_length = path.size();
    for (;;) {
      errno = 0;
      const dirent* entry = (*read_entry)(dir->get());
      if (entry == nullptr) {
        // A read error ends this directory (retrying could repeat it forever), and what was not
        // read yet is unknown, not gone.
        if (errno != 0) {
          const int error_number = errno;
          path.resize(prefix_length);
          note_unreadable(error_number);
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (is_reserved_name(name)) continue;
      if (!base::is_valid_utf8(name)) continue;
      struct stat info;
      if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was enumerated: nothing to list. Any other failure (a folder that can be
        // listed but not searched, an I/O error) leaves the rest of this folder unknown.
        if (errno == ENOENT) continue;
        const int error_number = errno;
        path.resize(prefix_length);
        note_unreadable(error_number);
        break;
      }
      path.resize(prefix_length);
      if (prefix_length > 0) path += '/';
      path += name;
      if (S_ISDIR(info.st_mode)) {
        entries.push_back(LocalEntry{path, 0, 0, true});
        // O_NOFOLLOW: a directory replaced by a link since the fstatat is not walked.
        base::UniqueFd child(
            openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child) {
          walk(std::move(child));
        } else {
          note_unreadable(errno);
        }
      } else {
        entries.push_back(
            LocalEntry{path, static_cast<uint64_t>(info.st_size), to_unix_ms(info.st_mtim), false});
      }
    }
    path.resize(prefix_length);
  }
};

}  // namespace

LocalListing scan_local(const std::filesystem::path& local_dir) {
  return scan_local(local_dir, nullptr);
}

LocalListing scan_local(const std::filesystem::path& local_dir,
                        std::vector<UnreadableFolder>* unreadable) {
  return scan_local(local_dir, unreadable, [](DIR* dir) { return readdir(dir); });
}

LocalListing scan_local(const std::filesystem::path& local_dir,
                        std::vector<UnreadableFolder>* unreadable,
                        const ReadDirectoryEntry& read_entry) {
  LocalListing listing;
  // The root alone is opened following links, so a folder that is a link to a directory is walked.
  base::UniqueFd root(open(local_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    // A missing root, or one that is a file, holds nothing; any other failure hides what it holds.
    if (errno != ENOENT && errno != ENOTDIR && unreadable != nullptr)
      unreadable->push_back(UnreadableFolder{"", base::os_error_text(errno)});
    return listing;
  }
  Walker walker;
  walker.unreadable = unreadable;
  walker.read_entry = &read_entry;
  walker.entries.reserve(1024);
  walker.path.reserve(256);
  walker.walk(std::move(root));
  listing.reserve(walker.entries.size());
  for (LocalEntry& entry : walker.entries)
    listing.try_emplace(entry.path, std::move(entry));
  return listing;
}

std::optional<LocalEntry> local_entry_at(const std::filesystem::path& location, std::string path) {
  struct stat info;
  if (lstat(location.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return LocalEntry{std::move(path), 0, 0, true};
  return LocalEntry{std::move(path), static_cast<uint64_t>(info.st_size), to_unix_ms(info.st_mtim),
                    false};
}

}  // namespace vantu::sync
