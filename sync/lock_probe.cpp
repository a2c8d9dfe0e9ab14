#include "sync/lock_probe.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "sync/file_io.hpp"

namespace vantu::sync {

Result<bool> locked_by_another_program(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP) return false;
    return fail(base::os_error_text(errno));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(base::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return false;
  // An open file description of our own conflicts with every record lock of another one.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return fail(base::os_error_text(errno));
  if (probe.l_type != F_UNLCK) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return true;
    return fail(base::os_error_text(errno));
  }
  return false;
}

}  // namespace vantu::sync
