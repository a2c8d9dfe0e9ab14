#pragma once

// One worker per local folder at a time, so that passes and resolutions never interleave.

#include <filesystem>
#include <memory>

#include "sync/result.hpp"

namespace vantu::sync {

// Keeps passes and conflict resolutions of the same local folder from working on it at once, in
// this process (by a registry) and across processes (by a flock on ".vantu-sync/lock"). Held from
// construction to destruction.
struct FolderLock {
  // Waits for every other holder. Creates nothing: without a state folder, and when the lock file
  // cannot be had (that is logged), only this process is kept out.
  explicit FolderLock(const std::filesystem::path& local_dir);
  // Waits for a holder in this process; fails at once while another process holds the folder.
  // Creates the state folder when needed.
  static Result<FolderLock> acquire(const std::filesystem::path& local_dir);

  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();

  struct Held;
  std::unique_ptr<Held> held;

 private:
  FolderLock() = default;
};

// The lock file of `local_dir`; computing it creates nothing.
std::filesystem::path folder_lock_path(const std::filesystem::path& local_dir);

}  // namespace vantu::sync
