#pragma once

#include <filesystem>

#include "sync/result.hpp"

namespace vantu::sync {

// Removes the item at `path` itself: a real directory with everything below it, anything else
// (a link included) as one entry. Links are never followed, so nothing outside is touched. A
// missing item counts as removed.
Status remove_local(const std::filesystem::path& path);

}  // namespace vantu::sync
