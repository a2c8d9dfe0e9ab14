#include "shell/core/user_dirs.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/xdg_folders.hpp"

namespace vantu::shell {

std::optional<std::filesystem::path> user_dir_from_text(std::string_view text, std::string_view key,
                                                        const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (!line.starts_with(key) || line.substr(key.size()).rfind("=\"", 0) != 0) continue;
    std::string_view value = line.substr(key.size() + 2);
    const std::size_t close = value.find('"');
    if (close == std::string_view::npos) continue;
    value = value.substr(0, close);
    // The format allows only "$HOME/..." and absolute paths; the last line of a key wins.
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      found = home / std::filesystem::path(std::string(value.substr(6)));
    } else if (value.starts_with("/")) {
      found = std::filesystem::path(std::string(value));
    }
  }
  return found;
}

std::optional<std::filesystem::path> xdg_download_dir() {
  // Without a home there is no folder of the user's to offer; the caller has its own fallback.
  const auto home = base::home_folder();
  const auto config_home = base::xdg_config_home();
  if (!home || !config_home) return std::nullopt;
  std::optional<std::filesystem::path> dir;
  if (std::ifstream in(*config_home / "user-dirs.dirs", std::ios::binary); in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    dir = user_dir_from_text(text, "XDG_DOWNLOAD_DIR", *home);
  }
  // What xdg-user-dirs itself would create when nothing names the folder.
  if (!dir) dir = *home / "Downloads";
  std::error_code error;
  if (!std::filesystem::is_directory(*dir, error)) return std::nullopt;
  return dir;
}

}  // namespace vantu::shell
