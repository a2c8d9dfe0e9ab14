#include "base/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace vantu::base {

std::expected<std::size_t, int> read_full(int fd, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::optional<std::string>, std::string> read_whole_file(
    const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error_text(errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    auto n = read_full(fd.get(), buffer);
    if (!n) return std::unexpected(os_error_text(n.error()));
    content.append(buffer, *n);
    if (*n < sizeof buffer) return content;
  }
}

}  // namespace vantu::base
