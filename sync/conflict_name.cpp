#include "sync/conflict_name.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "sync/clock.hpp"
#include "sync/file_io.hpp"
#include "sync/local_entry.hpp"

namespace vantu::sync {
namespace {

std::string utc_stamp(uint64_t unix_ms) {
  using namespace std::chrono;
  auto seconds_since_epoch = static_cast<int64_t>(unix_ms / 1000);
  auto day = floor<days>(sys_seconds{seconds{seconds_since_epoch}});
  year_month_day date{day};
  hh_mm_ss time{seconds{seconds_since_epoch} - day.time_since_epoch()};
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

// Whether the local folder already holds an item, of any kind, at `relative`.
Result<bool> taken_locally(const std::filesystem::path& local_dir, std::string_view relative) {
  auto location = local_path(local_dir, relative);
  if (!location) return fail(location.error());
  struct stat info;
  if (::lstat(location->c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(os_error_text(errno));
}

}  // namespace

Result<std::string> conflict_copy_name(std::string_view path,
                                       const std::filesystem::path& local_dir,
                                       const RemoteListing& remote) {
  return conflict_copy_name(path, local_dir, remote, now_ms());
}

Result<std::string> conflict_copy_name(std::string_view path,
                                       const std::filesystem::path& local_dir,
                                       const RemoteListing& remote, uint64_t unix_ms) {
  auto segment_start = path.rfind('/');
  segment_start = segment_start == path.npos ? 0 : segment_start + 1;
  auto dot = path.rfind('.');
  if (dot == path.npos || dot < segment_start) dot = path.size();
  std::string_view stem = path.substr(0, dot);
  std::string_view extension = path.substr(dot);
  std::string stamp = utc_stamp(unix_ms);

  for (unsigned attempt = 1;; ++attempt) {
    std::string candidate =
        attempt == 1 ? fmt::format("{} (conflict {}){}", stem, stamp, extension)
                     : fmt::format("{} (conflict {} {}){}", stem, stamp, attempt, extension);
    if (remote.contains(candidate)) continue;
    auto taken = taken_locally(local_dir, candidate);
    if (!taken) return fail(taken.error());
    if (!*taken) return candidate;
  }
}

}  // namespace vantu::sync
