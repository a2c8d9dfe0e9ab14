#include "shell/core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shell/core/fatal.hpp"

namespace vantu::shell {
namespace {

// A gate that tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_signal;
  bool opened = false;
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_signal.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    opened_signal.wait(lock, [&] { return opened; });
  }
};

TEST(WorkerPool, AsyncTasksRunConcurrently) {
  WorkerPool pool(2);
  // Each task waits for the other: they finish only when both run at once.
  std::latch both(2);
  std::latch finished(2);
  for (int i = 0; i < 2; ++i) {
    pool.spawn([&] {
      both.arrive_and_wait();
      finished.count_down();
    });
  }
  finished.wait();
}

TEST(WorkerPool, BlockingTasksGetThreadsOfTheirOwn) {
  WorkerPool pool(1);
  constexpr int tasks = 6;
  std::latch all(tasks);
  std::latch finished(tasks);
  std::mutex mutex;
  std::set<std::string> names;
  for (int i = 0; i < tasks; ++i) {
    pool.spawn_blocking([&] {
      {
        std::lock_guard lock(mutex);
        names.insert(thread_name());
      }
      all.arrive_and_wait();
      finished.count_down();
    });
  }
  finished.wait();
  EXPECT_EQ(names, std::set<std::string>{"blocking-worker"});
}

TEST(WorkerPool, DroppingThePoolDoesNotWaitForARunningTask) {
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<std::latch>(1);
  std::latch started(1);
  {
    WorkerPool pool(1);
    pool.spawn([gate, done, &started] {
      started.count_down();
      gate->wait();
      done->count_down();
    });
    started.wait();
  }
  // The pool is gone while its task still waits; the task finishes on its own thread.
  EXPECT_FALSE(done->try_wait());
  gate->open();
  done->wait();
}

TEST(WorkerPool, ATaskThatThrowsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WorkerPool pool(1);
        pool.spawn([] { throw std::runtime_error("bad state"); });
        std::latch never(1);
        never.wait();
      },
      "thread 'async-worker' panicked at .*\na worker task ended with an exception: bad state");
}

}  // namespace
}  // namespace vantu::shell
