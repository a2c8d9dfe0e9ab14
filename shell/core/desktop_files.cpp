#include "shell/core/desktop_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vantu::shell {
namespace {

std::optional<std::string_view> environment(const char* name) {
  if (const char* value = std::getenv(name)) return value;
  return std::nullopt;
}

// The base-directory rules: a relative value is invalid and ignored.
std::expected<std::filesystem::path, std::string> base_folder(
    std::optional<std::string_view> variable, std::optional<std::string_view> home,
    std::string_view fallback, std::string_view variable_name) {
  if (variable && std::filesystem::path(*variable).is_absolute())
    return std::filesystem::path(*variable);
  if (home && !home->empty()) return std::filesystem::path(*home) / fallback;
  return std::unexpected(
      fmt::format("cannot find the user's folders: neither {} nor HOME is set", variable_name));
}

}  // namespace

std::string describe_os_error(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::expected<std::filesystem::path, std::string> xdg_config_home(
    std::optional<std::string_view> xdg_config_home, std::optional<std::string_view> home) {
  return base_folder(xdg_config_home, home, ".config", "XDG_CONFIG_HOME");
}

std::expected<std::filesystem::path, std::string> xdg_data_home(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home) {
  return base_folder(xdg_data_home, home, ".local/share", "XDG_DATA_HOME");
}

std::expected<std::filesystem::path, std::string> xdg_config_home() {
  return xdg_config_home(environment("XDG_CONFIG_HOME"), environment("HOME"));
}

std::expected<std::filesystem::path, std::string> xdg_data_home() {
  return xdg_data_home(environment("XDG_DATA_HOME"), environment("HOME"));
}

std::expected<std::optional<std::string>, std::string> read_text_file(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(
        fmt::format("cannot read {}: {}", path.string(), describe_os_error(errno)));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error_number = errno;
      ::close(fd);
      return std::unexpected(
          fmt::format("cannot read {}: {}", path.string(), describe_os_error(error_number)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

std::expected<void, std::string> replace_file_atomic(const std::filesystem::path& path,
                                                     std::string_view text) {
  static std::atomic<unsigned> counter{0};
  auto temp = path.parent_path() / fmt::format(".{}.{}-{}.tmp", path.filename().string(),
                                               ::getpid(), counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(describe_os_error(errno));
  auto abandon = [&](int error_number, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(describe_os_error(error_number));
  };
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno, true);
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno, true);
  if (::close(fd) != 0) return abandon(errno, false);
  if (std::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno, false);
  return {};
}

std::expected<void, std::string> write_text_file_atomic(const std::filesystem::path& path,
                                                        std::string_view text) {
  auto failure = [&](std::string_view reason) {
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), reason));
  };
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return failure(describe_os_error(error.value()));
  if (auto replaced = replace_file_atomic(path, text); !replaced) return failure(replaced.error());
  return {};
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(
        fmt::format("cannot find the running program: {}", describe_os_error(error.value())));
  return path;
}

}  // namespace vantu::shell
