#include "shell/core/desktop_files.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/read_file.hpp"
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
  auto content = base::read_whole_file(path);
  if (!content)
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), content.error()));
  return content;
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
