#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/write_all.hpp"

namespace vantu::base {

std::expected<AtomicFile, std::string> AtomicFile::create(std::filesystem::path target,
                                                          std::filesystem::path temporary,
                                                          mode_t mode) {
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(os_error_text(errno));
  return AtomicFile(std::move(target), std::move(temporary), std::move(fd));
}

AtomicFile::~AtomicFile() {
  fd_.reset();
  if (temporary_.empty()) return;
  const int saved = errno;
  if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT)
    log_line(temporary_.string() + ": cannot remove the unfinished file: " + os_error_text(errno));
  errno = saved;
}

std::expected<void, std::string> AtomicFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_.get(), bytes); !written)
    return std::unexpected(os_error_text(written.error()));
  return {};
}

std::expected<void, std::string> AtomicFile::finish() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(os_error_text(errno));
  return fd_.close();
}

std::expected<void, std::string> AtomicFile::replace() {
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    return std::unexpected(os_error_text(errno));
  temporary_.clear();
  return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   std::string_view text, mode_t mode) {
  auto file = AtomicFile::create(target, temporary, mode);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(text); !written) return written;
  if (auto finished = file->finish(); !finished) return finished;
  return file->replace();
}

}  // namespace vantu::base
