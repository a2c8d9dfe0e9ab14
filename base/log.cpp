#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantu::base {

void log_line(std::string_view text) {
  // One write call a line: the kernel keeps it whole against other threads' lines.
  std::string line = "vantu-desktop: ";
  line.append(text);
  line.push_back('\n');
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    left.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vantu::base
