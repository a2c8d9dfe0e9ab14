#include "sync/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/ascii.hpp"
#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/read_file.hpp"
#include "base/relative_path.hpp"

namespace vantu::sync {

std::string path_error_text(const std::filesystem::path& path, int error_number) {
  return fmt::format("{}: {}", path.string(), base::os_error_text(error_number));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto content = base::read_whole_file(path);
  if (!content) return fail(content.error());
  if (!*content) return fail(base::os_error_text(ENOENT));
  return std::move(**content);
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".vantu-tmp-";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, base::is_ascii_digit);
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
  return is_temporary_name(base::name_of(path));
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view text) {
  return base::write_file_atomic(path, temporary_sibling(path), text, 0644);
}

}  // namespace vantu::sync
