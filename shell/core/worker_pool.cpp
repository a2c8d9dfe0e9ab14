#include "shell/core/worker_pool.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/core/fatal.hpp"

namespace vantu::shell {

struct WorkerPool::Shared {
  struct Queue {
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;
    std::size_t threads = 0;
    std::condition_variable wake;
  };

  std::mutex mutex;
  bool stopping = false;
  std::size_t async_limit = 1;
  Queue async;
  Queue blocking;
};

namespace {

using Shared = WorkerPool::Shared;

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    fatal(fmt::format("a worker task ended with an exception: {}", error.what()));
  } catch (...) {
    fatal("a worker task ended with an exception");
  }
}

void worker_loop(std::shared_ptr<Shared> shared, Shared::Queue& queue, std::string name) {
  set_thread_name(std::move(name));
  std::unique_lock lock(shared->mutex);
  while (true) {
    ++queue.idle;
    queue.wake.wait(lock, [&] { return shared->stopping || !queue.tasks.empty(); });
    --queue.idle;
    if (shared->stopping) break;
    auto task = std::move(queue.tasks.front());
    queue.tasks.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;  // whatever the task held goes before the next wait
    lock.lock();
  }
  --queue.threads;
}

// Called with the lock held, after a task was queued: a thread for it unless an idle one will
// take it.
void ensure_thread(const std::shared_ptr<Shared>& shared, Shared::Queue& queue, std::size_t limit,
                   const char* name) {
  if (queue.tasks.size() > queue.idle && queue.threads < limit) {
    try {
      std::thread(worker_loop, shared, std::ref(queue), std::string(name)).detach();
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
    ++queue.threads;
  }
  queue.wake.notify_one();
}

}  // namespace

WorkerPool::WorkerPool(std::size_t async_threads) : shared_(std::make_shared<Shared>()) {
  shared_->async_limit = async_threads == 0 ? 1 : async_threads;
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped_async;
  std::deque<std::function<void()>> dropped_blocking;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped_async.swap(shared_->async.tasks);
    dropped_blocking.swap(shared_->blocking.tasks);
  }
  shared_->async.wake.notify_all();
  shared_->blocking.wake.notify_all();
}

void WorkerPool::spawn(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->async.tasks.push_back(std::move(task));
  ensure_thread(shared_, shared_->async, shared_->async_limit, "async-worker");
}

void WorkerPool::spawn_blocking(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->blocking.tasks.push_back(std::move(task));
  ensure_thread(shared_, shared_->blocking, static_cast<std::size_t>(-1), "blocking-worker");
}

}  // namespace vantu::shell
