#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace vantu::base {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    // A failure path reads errno after its owners close; closing must not change it.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

std::expected<void, std::string> UniqueFd::close() {
  // Linux frees the descriptor even when close fails, so it is never closed twice.
  if (fd_ >= 0 && ::close(release()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace vantu::base
