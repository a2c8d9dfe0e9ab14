#include "base/write_all.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vantu::base {
namespace {

template <typename Write>
std::expected<void, int> write_loop(std::string_view bytes, Write write) {
  while (!bytes.empty()) {
    const ssize_t n = write(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // A write that takes nothing of a non-empty buffer would only ever repeat.
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  return write_loop(bytes,
                    [fd](std::string_view left) { return ::write(fd, left.data(), left.size()); });
}

std::expected<void, int> send_all(int fd, std::string_view bytes) {
  return write_loop(bytes, [fd](std::string_view left) {
    return ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
  });
}

}  // namespace vantu::base
