#pragma once

// Whether another program holds a lock on a file, so a download does not replace it under it.

#include <filesystem>

#include "sync/result.hpp"

namespace vantu::sync {

// Whether another program holds a lock on the regular file at `path`: a record lock (POSIX or
// open-file-description) or a flock. False when nothing, or no regular file, is there.
Result<bool> locked_by_another_program(const std::filesystem::path& path);

}  // namespace vantu::sync
