#include "base/log.hpp"

#include <unistd.h>

#include <string>

#include "base/write_all.hpp"

namespace vantu::base {

void log_line(std::string_view text) {
  // One write call a line: the kernel keeps it whole against other threads' lines.
  std::string line = "vantu-desktop: ";
  line.append(text);
  line.push_back('\n');
  // A failure leaves nowhere to report it to.
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace vantu::base
