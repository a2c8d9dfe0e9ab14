#include "sync/rate_limiter.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace vantu::sync {

struct RateBucket {
  std::mutex mutex;
  double tokens = 0.0;
  std::chrono::steady_clock::time_point last;
  double rate = 0.0;
  RateClock clock;
};

std::optional<RateLimiter> RateLimiter::create(uint64_t rate_bps) {
  return create(
      rate_bps,
      RateClock{
          .now = [] { return std::chrono::steady_clock::now(); },
          .sleep = [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); },
      });
}

std::optional<RateLimiter> RateLimiter::create(uint64_t rate_bps, RateClock clock) {
  if (rate_bps == 0) return std::nullopt;
  auto bucket = std::make_shared<RateBucket>();
  bucket->rate = static_cast<double>(rate_bps);
  bucket->last = clock.now();
  bucket->clock = std::move(clock);
  return RateLimiter{std::move(bucket)};
}

void RateLimiter::consume(size_t n) const {
  RateBucket& b = *bucket;
  const double wanted = static_cast<double>(n);
  for (;;) {
    std::chrono::duration<double> wait;
    {
      std::lock_guard lock(b.mutex);
      auto now = b.clock.now();
      if (now > b.last) b.tokens += std::chrono::duration<double>(now - b.last).count() * b.rate;
      b.last = now;
      b.tokens = std::min(b.tokens, std::max(b.rate, wanted));
      if (b.tokens >= wanted) {
        b.tokens -= wanted;
        return;
      }
      wait = std::chrono::duration<double>((wanted - b.tokens) / b.rate);
    }
    b.clock.sleep(wait);
  }
}

}  // namespace vantu::sync
