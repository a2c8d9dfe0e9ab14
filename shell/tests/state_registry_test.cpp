/*
 * Tests StateRegistry, which keeps at most one shared object per type. manage stores an object and
 * returns true only for the first registration of its type; later registrations of that type
 * return false and change nothing. get<T> returns the stored object, or null if the type was never
 * registered.
 */
#include "shell/core/state_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantu::shell {
namespace {

// Two types with the same layout show that entries are keyed by type, not by shape.
struct Counter {
  int value = 0;
};
struct Other {
  int value = 0;
};

TEST(StateRegistry, FirstRegistrationOfATypeStays) {
  StateRegistry registry;
  EXPECT_EQ(registry.get<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(registry.get<Counter>(), first);
  EXPECT_EQ(registry.get<Other>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<Other>(Other{3})));
  EXPECT_EQ(registry.get<Other>()->value, 3);
  EXPECT_EQ(registry.get<Counter>()->value, 1);
}

TEST(StateRegistry, ConcurrentRegistrationsAndLookupsAgreeOnOneObject) {
  StateRegistry registry;
  constexpr int threads = 8;
  std::atomic<int> accepted = 0;
  std::vector<std::shared_ptr<Counter>> seen(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      // Eight threads race to register. Each thread's lookups come after its own manage call, so
      // none of them can see null.
      if (registry.manage(std::make_shared<Counter>(Counter{i}))) ++accepted;
      for (int round = 0; round < 1000; ++round)
        seen[i] = registry.get<Counter>();
    });
  }
  for (auto& worker : workers)
    worker.join();
  // Exactly one registration wins, and every thread's last lookup returns that same object.
  EXPECT_EQ(accepted.load(), 1);
  for (const auto& one : seen)
    EXPECT_EQ(one, seen.front());
  EXPECT_NE(seen.front(), nullptr);
}

}  // namespace
}  // namespace vantu::shell
