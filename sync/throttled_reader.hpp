#pragma once

// Transfers cut into pieces, so the rate limiter can hold them to the cap.

#include <cstddef>
#include <functional>
#include <span>

#include "sync/rate_limiter.hpp"
#include "sync/result.hpp"
#include "sync/upload_source.hpp"

namespace vantu::sync {

// Passes the bytes of one transfer in pieces of at most 64 KiB, charging each piece to the
// limiter after it has moved, so a transfer runs at the cap on average.
struct ThrottledReader {
  static constexpr size_t kMaxPiece = 65536;

  const RateLimiter* limiter = nullptr;  // none: nothing is charged

  // Upload form: fills at most min(buffer size, 64 KiB) bytes from `source`; 0 only at its end.
  Result<size_t> read(UploadSource& source, std::span<char> buffer) const;

  // Download form: hands a received piece of the body to `sink` in slices of at most 64 KiB,
  // each charged after the sink took it. A sink error stops at once.
  Status pass(std::span<const char> received,
              const std::function<Status(std::span<const char>)>& sink) const;
};

}  // namespace vantu::sync
