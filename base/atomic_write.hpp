#pragma once

// Replacing a file so that a reader sees either its old or its whole new content, never part of
// one: the content goes to a temporary file in the same folder, is flushed to the disk and only
// then renamed over the target. Errors are the bare "(os error N)" texts.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"

namespace vantu::base {

// A replacement being written. Dropped before `replace` succeeds, it removes its temporary file
// and leaves the target as it was.
class AtomicFile {
 public:
  // Creates `temporary` (which must not exist, and must be in the target's folder) with `mode`
  // less the umask.
  static std::expected<AtomicFile, std::string> create(std::filesystem::path target,
                                                       std::filesystem::path temporary,
                                                       mode_t mode);
  AtomicFile(AtomicFile&& other) noexcept
      : target_(std::move(other.target_)),
        temporary_(std::exchange(other.temporary_, {})),
        fd_(std::move(other.fd_)) {}
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // The open temporary file, for what the caller sets on it (such as the replaced file's mode).
  int fd() const { return fd_.get(); }
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the content to the disk and closes the file; the last step before `replace`.
  std::expected<void, std::string> finish();
  // Renames the finished file over the target.
  std::expected<void, std::string> replace();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

  std::filesystem::path target_;
  // Empty once renamed (or moved from): nothing left to remove.
  std::filesystem::path temporary_;
  UniqueFd fd_;
};

// Writes `text` through `temporary` and renames it over `target`; the folder must exist.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   std::string_view text, mode_t mode);

}  // namespace vantu::base
