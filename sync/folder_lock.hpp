#pragma once

#include <filesystem>
#include <memory>

namespace vantu::sync {

// Keeps a pass and a conflict resolution of the same local folder from working on its state
// files at once: held from construction to destruction, a second holder of the same folder in
// this process waits. The program runs as one instance, so a lock within the process suffices.
struct FolderLock {
  explicit FolderLock(const std::filesystem::path& local_dir);
  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();

  struct Held;
  std::unique_ptr<Held> held;
};

}  // namespace vantu::sync
