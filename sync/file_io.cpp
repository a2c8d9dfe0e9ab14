#include "sync/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace vantu::sync {

std::string path_error_text(const std::filesystem::path& path, int error_number) {
  return fmt::format("{}: {}", path.string(), base::os_error_text(error_number));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(base::os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(base::os_error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".vantu-tmp-";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    auto candidate = target.parent_path() /
                     fmt::format("{}{}-{}", kTemporaryPrefix, ::getpid(), counter.fetch_add(1));
    // One left by an earlier process of the same number would make the exclusive create fail.
    struct stat info;
    if (::lstat(candidate.c_str(), &info) != 0) return candidate;
  }
}

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  const size_t dash = name.find('-');
  return dash != name.npos && all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

bool is_temporary_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  return is_temporary_name(slash == path.npos ? path : path.substr(slash + 1));
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view text) {
  return base::write_file_atomic(path, temporary_sibling(path), text, 0644);
}

}  // namespace vantu::sync
