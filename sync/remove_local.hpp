#pragma once

// Deleting a local item without ever reaching outside the sync folder.

#include <filesystem>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync {

// Removes the item at the relative `path` inside `local_dir` itself: a real directory with
// everything below it, anything else (a link included) as one entry. Links are never followed, so
// nothing outside is touched. A missing item counts as removed. A path that is not a plain
// relative path, or that names the folder itself, is refused and nothing is removed.
Status remove_local(const std::filesystem::path& local_dir, std::string_view path);

}  // namespace vantu::sync
