#include "shell/core/desktop_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/xdg_folders.hpp"

namespace vantu::shell {
namespace {

std::expected<std::filesystem::path, std::string> user_folder(base::FolderResult found) {
  if (!found) return std::unexpected("cannot find the user's folders: " + found.error());
  return found;
}

}  // namespace

std::expected<std::filesystem::path, std::string> xdg_config_home() {
  return user_folder(base::xdg_config_home());
}

std::expected<std::filesystem::path, std::string> xdg_data_home() {
  return user_folder(base::xdg_data_home());
}

std::expected<std::optional<std::string>, std::string> read_text_file(
    const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(
        fmt::format("cannot read {}: {}", path.string(), base::os_error_text(errno)));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::unexpected(
          fmt::format("cannot read {}: {}", path.string(), base::os_error_text(errno)));
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

std::expected<void, std::string> replace_file_atomic(const std::filesystem::path& path,
                                                     std::string_view text) {
  static std::atomic<unsigned> counter{0};
  const auto temporary = path.parent_path() / fmt::format(".{}.{}-{}.tmp", path.filename().string(),
                                                          ::getpid(), counter.fetch_add(1));
  return base::write_file_atomic(path, temporary, text, 0644);
}

std::expected<void, std::string> write_text_file_atomic(const std::filesystem::path& path,
                                                        std::string_view text) {
  auto failure = [&](std::string_view reason) {
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), reason));
  };
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return failure(base::os_error_text(error.value()));
  if (auto replaced = replace_file_atomic(path, text); !replaced) return failure(replaced.error());
  return {};
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(
        fmt::format("cannot find the running program: {}", base::os_error_text(error.value())));
  return path;
}

}  // namespace vantu::shell
