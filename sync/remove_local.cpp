#include "sync/remove_local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"
#include "base/unique_dir.hpp"
#include "sync/file_io.hpp"
#include "sync/local_entry.hpp"

namespace vantu::sync {
namespace {

// Empties the directory open at `fd`, working only through descriptors so that a link swapped in
// below never leads elsewhere.
Status remove_contents(base::UniqueFd fd) {
  auto dir = base::open_dir(std::move(fd));
  if (!dir) return fail(base::os_error_text(dir.error()));
  const int dir_fd = ::dirfd(dir->get());
  Status result;
  for (;;) {
    errno = 0;
    dirent* item = ::readdir(dir->get());
    if (!item) {
      if (errno != 0) result = fail(base::os_error_text(errno));
      break;
    }
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info;
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      result = fail(base::os_error_text(errno));
      break;
    }
    if (S_ISDIR(info.st_mode)) {
      base::UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        result = fail(base::os_error_text(errno));
        break;
      }
      result = remove_contents(std::move(child));
      if (!result) break;
      if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
        result = fail(base::os_error_text(errno));
        break;
      }
    } else if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
      result = fail(base::os_error_text(errno));
      break;
    }
  }
  return result;
}

}  // namespace

Status remove_local(const std::filesystem::path& local_dir, std::string_view relative) {
  auto location = local_path(local_dir, relative);
  if (!location) return fail(location.error());
  const std::filesystem::path& path = *location;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(base::os_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(base::os_error_text(errno));
    return {};
  }
  base::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(base::os_error_text(errno));
  if (auto emptied = remove_contents(std::move(dir)); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(base::os_error_text(errno));
  return {};
}

}  // namespace vantu::sync
