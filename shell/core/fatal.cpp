#include "shell/core/fatal.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/write_all.hpp"

namespace vantu::shell {
namespace {

thread_local std::optional<std::string> given_name;

bool is_first_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

}  // namespace

std::string fatal_report(std::string_view thread, std::string_view message,
                         const std::source_location& where) {
  return fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread, where.file_name(),
                     where.line(), where.column(), message);
}

void fatal(std::string_view message, std::source_location where) {
  const std::string report = fatal_report(thread_name(), message, where);
  // One write, so that reports of two threads do not interleave; no stdio buffers involved. A
  // failed write leaves nowhere to report it to.
  (void)base::write_all(STDERR_FILENO, report);
  std::abort();
}

void set_thread_name(std::string name) {
  // The system keeps at most 15 bytes; the full name stays for the reports.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  given_name = std::move(name);
}

std::string thread_name() {
  if (given_name) return *given_name;
  return is_first_thread() ? "main" : "<unnamed>";
}

}  // namespace vantu::shell
