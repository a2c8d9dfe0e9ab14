#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vantu::sync {

struct RateBucket;

// A token bucket shared by every transfer of one client in one direction; clones share it.
struct RateLimiter {
  std::shared_ptr<RateBucket> bucket;

  // None for 0 (unlimited).
  static std::optional<RateLimiter> create(uint64_t rate_bps);
  // Blocks the calling thread until `n` bytes may pass, then takes them from the bucket.
  void consume(size_t n) const;
};

}  // namespace vantu::sync
