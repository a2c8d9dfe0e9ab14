#pragma once

// The threads that stand for the async runtime and its blocking pool. The event loop never waits
// for them, and nothing joins them: at process exit a running task is simply cut off.

#include <cstddef>
#include <functional>
#include <memory>

namespace vantu::shell {

class WorkerPool {
 public:
  // `async_threads` threads (at least one) serve spawn; spawn_blocking grows its own threads.
  explicit WorkerPool(std::size_t async_threads);
  // Does not wait: idle threads end, running tasks finish on their detached threads, tasks not
  // yet started are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on one of the async threads (named "async-worker"), in the order given.
  void spawn(std::function<void()> task);
  // Runs the task on an idle blocking thread, or on a new one (named "blocking-worker").
  void spawn_blocking(std::function<void()> task);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantu::shell
