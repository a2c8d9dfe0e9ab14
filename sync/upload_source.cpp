#include "sync/upload_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "sync/content_digest.hpp"
#include "sync/file_io.hpp"

namespace vantu::sync {

struct UploadSource::State {
  base::UniqueFd fd;
  std::string bytes;
  size_t offset = 0;
  uint64_t length = 0;
  std::string name;
  // The file as opened; a write since shows in its size or times.
  struct stat opened {};
  bool changed = false;
  std::optional<ContentDigest> digest;
};

namespace {

bool same_times(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Result<UploadSource> UploadSource::open_file(const std::filesystem::path& path,
                                             std::string_view name) {
  auto state = std::make_shared<State>();
  state->fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!state->fd) {
    const int code = errno;
    struct stat info {};
    if (code == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      return fail(fmt::format("{} is a symbolic link; not uploaded", name));
    // A socket cannot be opened at all.
    if (code == ENXIO) return fail(fmt::format("{} is not a regular file; not uploaded", name));
    return fail(base::os_error_text(code));
  }
  struct stat info {};
  if (::fstat(state->fd.get(), &info) != 0) return fail(base::os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(base::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode))
    return fail(fmt::format("{} is not a regular file; not uploaded", name));
  const int flags = ::fcntl(state->fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(state->fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(base::os_error_text(errno));
  state->length = static_cast<uint64_t>(info.st_size);
  state->name = std::string(name);
  state->opened = info;
  return UploadSource{std::move(state)};
}

Result<UploadSource> UploadSource::open_file(const std::filesystem::path& path) {
  return open_file(path, path.string());
}

UploadSource UploadSource::from_bytes(std::string bytes) {
  auto state = std::make_shared<State>();
  state->length = bytes.size();
  state->bytes = std::move(bytes);
  return UploadSource{std::move(state)};
}

uint64_t UploadSource::length() const {
  return state->length;
}

bool UploadSource::changed_while_read() const {
  return state->changed;
}

void UploadSource::start_digest() {
  state->digest.emplace();
}

std::string UploadSource::digest() {
  if (!state->digest) return {};
  return state->digest->finish();
}

Result<size_t> UploadSource::read(std::span<char> buffer) {
  auto n = read_piece(buffer);
  if (n && state->digest) state->digest->add({buffer.data(), *n});
  return n;
}

Result<size_t> UploadSource::read_piece(std::span<char> buffer) {
  State& s = *state;
  if (!s.fd) {
    size_t k = std::min(buffer.size(), s.bytes.size() - s.offset);
    std::memcpy(buffer.data(), s.bytes.data() + s.offset, k);
    s.offset += k;
    return k;
  }
  // Looked at before every piece: the read that ends the body is one too, so a write during any
  // piece is seen before the last byte goes out.
  struct stat now {};
  if (::fstat(s.fd.get(), &now) != 0) return fail(base::os_error_text(errno));
  if (now.st_size != s.opened.st_size || !same_times(now.st_mtim, s.opened.st_mtim) ||
      !same_times(now.st_ctim, s.opened.st_ctim)) {
    s.changed = true;
    return fail(fmt::format("{} changed while it was read", s.name));
  }
  for (;;) {
    ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(base::os_error_text(errno));
  }
}

}  // namespace vantu::sync
