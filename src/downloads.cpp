#include "src/downloads.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/log.hpp"
#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "shell/core/notifications.hpp"
#include "shell/core/url.hpp"
#include "shell/core/user_dirs.hpp"
#include "src/main_window.hpp"
#include "src/settings.hpp"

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
  std::string segment = base::percent_decode_utf8(rest.substr(slash + 1));
  for (char& c : segment)
    if (c == '\\') c = '_';
  return file_name_component(segment);
}

// What the file systems of Linux allow for one name.
constexpr std::size_t max_name_bytes = 255;

// stem, mark and extension in one name the file system takes: the stem gives way first; an
// extension that leaves no room for any of it is cut with the stem as one text.
std::string fitted_name(std::string_view stem, std::string_view mark, std::string_view extension) {
  if (stem.size() + mark.size() + extension.size() <= max_name_bytes)
    return fmt::format("{}{}{}", stem, mark, extension);
  if (mark.size() + extension.size() < max_name_bytes) {
    const std::string_view kept =
        base::utf8_prefix(stem, max_name_bytes - mark.size() - extension.size());
    if (!kept.empty()) return fmt::format("{}{}{}", kept, mark, extension);
  }
  const std::string whole = fmt::format("{}{}", stem, extension);
  return fmt::format("{}{}", base::utf8_prefix(whole, max_name_bytes - mark.size()), mark);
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
  const std::size_t dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string_view stem = split ? std::string_view(name).substr(0, dot) : name;
  const std::string_view extension = split ? std::string_view(name).substr(dot) : "";
  const std::filesystem::path plain = folder / fitted_name(stem, "", extension);
  if (!taken(plain)) return plain;
  for (int n = 1; n <= 999; ++n) {
    std::filesystem::path candidate =
        folder / fitted_name(stem, fmt::format(" ({})", n), extension);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

void notify_download_failed(const shell::AppHandle& app, const shell::DownloadFinished& finished) {
  if (!load_settings(app).notifications) return;
  std::string name = download_name({}, finished.url);
  if (finished.path && !finished.path->filename().empty())
    name = base::replace_invalid_utf8(finished.path->filename().string());
  auto sink = app.state<shell::NotificationSink>();
  if (!sink) return;
  if (auto shown = sink->show("Download failed", sanitize_notification_text(name, 120)); !shown)
    base::log_line("cannot tell that the download of " + finished.url +
                   " failed: " + shown.error());
}

}  // namespace vantu::app
