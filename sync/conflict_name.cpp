#include "sync/conflict_name.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "sync/clock.hpp"
#include "sync/file_io.hpp"
#include "sync/local_entry.hpp"

namespace vantu::sync {
namespace {

// The longest name, in bytes, that the file systems in use take.
constexpr size_t kNameMax = 255;
constexpr size_t kStampSize = 20;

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
  return fail(base::os_error_text(errno));
}

// The copy's name with the given stamp and number (1: none), its last segment kept within the
// file systems' limit on a name.
std::string copy_name(std::string_view path, std::string_view stamp, unsigned attempt) {
  const size_t slash = path.rfind('/');
  const size_t segment_start = slash == path.npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == path.npos || dot < segment_start) dot = path.size();
  std::string_view folder = path.substr(0, segment_start);
  std::string_view stem = path.substr(segment_start, dot - segment_start);
  std::string_view extension = path.substr(dot);
  const std::string suffix = attempt == 1 ? fmt::format(" (conflict {})", stamp)
                                          : fmt::format(" (conflict {} {})", stamp, attempt);
  if (stem.size() + suffix.size() + extension.size() > kNameMax) {
    // An extension too long to keep is shortened along with the stem.
    if (suffix.size() + extension.size() > kNameMax) {
      stem = path.substr(segment_start);
      extension = {};
    }
    stem = base::utf8_prefix(stem, kNameMax - suffix.size() - extension.size());
  }
  return fmt::format("{}{}{}{}", folder, stem, suffix, extension);
}

// "%Y-%m-%dT%H-%M-%SZ" as utc_stamp writes it.
bool is_stamp(std::string_view text) {
  constexpr std::string_view shape = "dddd-dd-ddTdd-dd-ddZ";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !base::is_ascii_digit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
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
  const std::string stamp = utc_stamp(unix_ms);
  for (unsigned attempt = 1;; ++attempt) {
    std::string candidate = copy_name(path, stamp, attempt);
    if (remote.contains(candidate)) continue;
    auto taken = taken_locally(local_dir, candidate);
    if (!taken) return fail(taken.error());
    if (!*taken) return candidate;
  }
}

bool is_conflict_copy_of(std::string_view path, std::string_view copy) {
  constexpr std::string_view marker = " (conflict ";
  const size_t slash = copy.rfind('/');
  for (size_t at = copy.find(marker, slash == copy.npos ? 0 : slash + 1); at != copy.npos;
       at = copy.find(marker, at + 1)) {
    const std::string_view rest = copy.substr(at + marker.size());
    if (rest.size() <= kStampSize || !is_stamp(rest.substr(0, kStampSize))) continue;
    const std::string_view stamp = rest.substr(0, kStampSize);
    unsigned attempt = 1;
    if (rest[kStampSize] == ' ') {
      attempt = 0;
      for (size_t i = kStampSize + 1;
           i < rest.size() && base::is_ascii_digit(rest[i]) && attempt < 100000; ++i)
        attempt = attempt * 10 + static_cast<unsigned>(rest[i] - '0');
      if (attempt < 2) continue;
    }
    if (copy_name(path, stamp, attempt) == copy) return true;
  }
  return false;
}

}  // namespace vantu::sync
