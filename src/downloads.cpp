#include "src/downloads.hpp"

#include <fmt/format.h>

#include <system_error>

#include "shell/core/url.hpp"
#include "shell/core/url_percent.hpp"
#include "shell/core/user_dirs.hpp"

namespace vantu::app {
namespace {

// The last component of a '/'-separated name; none for ".", ".." or nothing.
std::optional<std::string> file_name_component(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> name_from_url(std::string_view url_text) {
  auto url = shell::parse_url(url_text);
  if (!url) return std::nullopt;
  const std::string path = shell::pathname(*url);
  std::string_view rest = path;
  while (!rest.empty() && rest.back() == '/')
    rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  const std::size_t slash = rest.rfind('/');
  std::string segment = shell::replace_invalid_utf8(shell::percent_decode(rest.substr(slash + 1)));
  for (char& c : segment)
    if (c == '\\') c = '_';
  return file_name_component(segment);
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
             std::filesystem::file_type::not_found &&
         !error;
}

}  // namespace

std::filesystem::path download_folder() {
  if (auto dir = shell::xdg_download_dir()) return *dir;
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

std::string download_name(const std::filesystem::path& suggested, std::string_view url) {
  if (auto name = file_name_component(suggested.string())) return *name;
  if (auto name = name_from_url(url)) return *name;
  return "download";
}

std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder,
                                                        const std::string& name) {
  const std::filesystem::path plain = folder / name;
  if (!taken(plain)) return plain;
  const std::size_t dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  const std::string extension = split ? name.substr(dot) : "";
  for (int n = 1; n <= 999; ++n) {
    std::filesystem::path candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vantu::app
