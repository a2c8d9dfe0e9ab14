#include "sync/special_items.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace vantu::sync {
namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "link";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "char-device";
  if (S_ISBLK(mode)) return "block-device";
  return "other";
}

}  // namespace

std::optional<std::string> special_item_mark(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return std::nullopt;
  std::string mark = fmt::format("{} {}:{} {}.{:09}", kind_of(info.st_mode), info.st_dev,
                                 info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (!error) mark += " -> " + target.native();
  }
  return mark;
}

}  // namespace vantu::sync
