#pragma once

// The owner of an open directory stream: closed, with the descriptor under it, when the owner goes.

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <memory>

#include "base/unique_fd.hpp"

namespace vantu::base {

struct CloseDir {
  // Leaves errno as it was, as UniqueFd does: a failure path reads it after its owners close.
  void operator()(DIR* dir) const;
};

using UniqueDir = std::unique_ptr<DIR, CloseDir>;

// A stream over the directory open at `fd`, which it takes over: the stream owns it, or, when no
// stream can be made, it is closed. On failure the errno.
std::expected<UniqueDir, int> open_dir(UniqueFd fd);

// The directory at `path`; on failure the errno (ENOENT when there is none).
std::expected<UniqueDir, int> open_dir(const std::filesystem::path& path);

}  // namespace vantu::base
