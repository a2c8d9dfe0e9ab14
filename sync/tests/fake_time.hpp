#pragma once

// A clock for a RateLimiter that moves only when the limiter sleeps or the test lets time pass,
// so that tests of rates read exact figures whatever the machine's speed.

#include <chrono>
#include <vector>

#include "sync/rate_limiter.hpp"

namespace vantu::sync {

struct FakeTime {
  using Clock = std::chrono::steady_clock;

  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  // Each sleep the limiter asked for, in seconds, in order.
  std::vector<double> sleeps;

  FakeTime() = default;
  // The clock refers to this object.
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  RateClock clock() {
    return RateClock{
        .now = [this] { return now; },
        .sleep =
            [this](std::chrono::duration<double> d) {
              sleeps.push_back(d.count());
              now += std::chrono::duration_cast<Clock::duration>(d);
            },
    };
  }
  void pass(double seconds) {
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  double slept() const {
    double total = 0;
    for (double s : sleeps)
      total += s;
    return total;
  }
};

}  // namespace vantu::sync
