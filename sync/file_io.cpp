#include "sync/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantu::sync {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string path_error_text(const std::filesystem::path& path, int error_number) {
  return fmt::format("{}: {}", path.string(), os_error_text(error_number));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return fail(os_error_text(saved));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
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
  auto temp = temporary_sibling(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  auto abandon = [&](int error_number) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(error_number));
  };
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(saved));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(saved));
  }
  return {};
}

}  // namespace vantu::sync
