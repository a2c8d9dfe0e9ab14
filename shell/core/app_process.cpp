// Ending and restarting the process.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"

namespace vantu::shell {

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void reexec_self() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string arguments((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || arguments.empty())
    fatal("cannot read this process's arguments for the restart");
  // Each argument ends with a NUL byte, the last one included.
  std::vector<char*> argv;
  for (std::size_t start = 0; start < arguments.size();) {
    argv.push_back(arguments.data() + start);
    start = arguments.find('\0', start);
    if (start == std::string::npos) break;
    ++start;
  }
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  fatal("restart failed: " + base::os_error_text(errno));
}

}  // namespace vantu::shell
