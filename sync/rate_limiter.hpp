#pragma once

// The upload and download caps of the settings, shared by all transfers of a client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vantu::sync {

struct RateBucket;

// Where a limiter reads the time and how it waits: the steady clock and a real sleep, or a
// test's own.
struct RateClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::duration<double>)> sleep;
};

// A token bucket shared by every transfer of one client in one direction; clones share it.
struct RateLimiter {
  std::shared_ptr<RateBucket> bucket;

  // None for 0 (unlimited).
  static std::optional<RateLimiter> create(uint64_t rate_bps);
  static std::optional<RateLimiter> create(uint64_t rate_bps, RateClock clock);
  // Blocks the calling thread until `n` bytes may pass, then takes them from the bucket.
  void consume(size_t n) const;
};

}  // namespace vantu::sync
