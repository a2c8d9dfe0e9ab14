#pragma once

// The local folder's listing entries, and relative paths mapped safely into the folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/result.hpp"

namespace vantu::sync {

// One item of the local folder, keyed by its path relative to the folder.
struct LocalEntry {
  std::string path;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  bool is_dir = false;

  bool operator==(const LocalEntry&) const = default;
};

using LocalListing = std::unordered_map<std::string, LocalEntry>;

// The location of a relative path inside `local_dir`; fails for any segment that is not a plain
// name and for a path without segments, so no path handed in can lead outside the folder or name
// the folder itself.
Result<std::filesystem::path> local_path(const std::filesystem::path& local_dir,
                                         std::string_view relative);

// Number of non-empty "/"-segments.
size_t path_depth(std::string_view relative);

}  // namespace vantu::sync
