#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/shell_quote.hpp"

namespace vantu::bench {

struct Timing {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_rss_kib = 0;
};

inline double seconds(const timeval& t) {
  return t.tv_sec + t.tv_usec / 1e6;
}

// Runs `work` in a child process so that its peak RSS and CPU time are its own. The child exits
// with the code `work` returns.
inline Timing measure_in_child(const std::function<int()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::fflush(nullptr);
    ::_exit(work());
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Timing timing;
  timing.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  timing.peak_rss_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: measured work failed (status %d)\n", status);
    std::exit(1);
  }
  return timing;
}

// The best of `rounds` runs: the figure least disturbed by the rest of the machine.
inline Timing best_of(int rounds, const std::function<int()>& work) {
  Timing best{std::numeric_limits<double>::max(), 0, 0};
  for (int i = 0; i < rounds; ++i) {
    Timing t = measure_in_child(work);
    if (t.wall_s < best.wall_s) best = t;
  }
  return best;
}

inline int shell(const std::string& command) {
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

using vantu::testing::shell_quote;

// A new empty folder "<prefix>-XXXXXX" below the system's temporary folder for one benchmark's
// files, removed with everything in it when the object goes (never in a measured child, which
// ends without unwinding).
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) {
    std::string name =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot create " + name);
    path_ = name;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error)
      std::fprintf(stderr, "bench: cannot remove %s: %s\n", path_.c_str(), error.message().c_str());
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantu::bench
