#pragma once

// The one owner of an open file descriptor: closed when the owner goes, handed on only by moving.

#include <expected>
#include <string>
#include <utility>

namespace vantu::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` as it is; a negative value (a failed open) owns nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (its error unseen, as on any path that is already failing) and takes `fd`.
  void reset(int fd = -1);
  // Closes the one held where its error matters (a written file); the "(os error N)" text.
  std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

}  // namespace vantu::base
