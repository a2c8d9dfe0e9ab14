#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "sync/rate_limiter.hpp"
#include "sync/tests/fake_time.hpp"

namespace vantu::sync {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RateLimiter, ZeroMeansUnlimited) {
  EXPECT_FALSE(RateLimiter::create(0).has_value());
  FakeTime time;
  EXPECT_FALSE(RateLimiter::create(0, time.clock()).has_value());
}

TEST(RateLimiter, NewLimiterStartsEmpty) {
  FakeTime time;
  auto limiter = RateLimiter::create(1024, time.clock());
  ASSERT_TRUE(limiter);
  limiter->consume(8192);
  EXPECT_NEAR(time.slept(), 8.0, 1e-6);
}

TEST(RateLimiter, IdleSpellRefillsAtMostOneSecond) {
  FakeTime time;
  auto limiter = RateLimiter::create(1 << 20, time.clock());
  ASSERT_TRUE(limiter);
  time.pass(5.0);
  for (int i = 0; i < 16; ++i)
    limiter->consume(65536);
  EXPECT_TRUE(time.sleeps.empty());
  limiter->consume(65536);
  EXPECT_NEAR(time.slept(), 65536.0 / (1 << 20), 1e-6);
}

TEST(RateLimiter, BucketHoldsALargerRequestAfterIdle) {
  FakeTime time;
  auto limiter = RateLimiter::create(1024, time.clock());
  ASSERT_TRUE(limiter);
  time.pass(100.0);
  limiter->consume(8192);
  EXPECT_TRUE(time.sleeps.empty());
  limiter->consume(1024);
  EXPECT_NEAR(time.slept(), 1.0, 1e-6);
}

TEST(RateLimiter, ClonesShareOneBucket) {
  FakeTime time;
  auto limiter = RateLimiter::create(1000, time.clock());
  ASSERT_TRUE(limiter);
  RateLimiter clone = *limiter;
  time.pass(1.0);
  limiter->consume(600);
  clone.consume(600);
  EXPECT_NEAR(time.slept(), 0.2, 1e-6);
}

TEST(RateLimiter, SleeperDoesNotHoldTheLock) {
  std::optional<RateLimiter> limiter;
  bool checked = false;
  RateClock clock{
      .now = [] { return Clock::now(); },
      .sleep =
          [&](std::chrono::duration<double> d) {
            if (!checked) {
              checked = true;
              std::promise<void> done;
              std::thread other([&] {
                limiter->consume(0);
                done.set_value();
              });
              EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)),
                        std::future_status::ready);
              other.join();
            }
            std::this_thread::sleep_for(d);
          },
  };
  limiter = RateLimiter::create(1000, clock);
  ASSERT_TRUE(limiter);
  limiter->consume(1);
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace vantu::sync
