#include "sync/folder_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace vantu::sync {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> held;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// One key per folder however it is spelt: absolute, "." and ".." resolved, no trailing "/".
std::string lock_key(const std::filesystem::path& local_dir) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(local_dir, ignored);
  if (absolute.empty()) absolute = local_dir;
  std::string key = absolute.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

}  // namespace

struct FolderLock::Held {
  std::string key;
};

FolderLock::FolderLock(const std::filesystem::path& local_dir)
    : held(std::make_unique<Held>(lock_key(local_dir))) {
  Registry& r = registry();
  std::unique_lock guard(r.mutex);
  r.released.wait(guard, [&] { return !r.held.contains(held->key); });
  r.held.insert(held->key);
}

FolderLock::FolderLock(FolderLock&&) noexcept = default;

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    FolderLock released_first(std::move(*this));
    held = std::move(other.held);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (!held) return;
  Registry& r = registry();
  {
    std::lock_guard guard(r.mutex);
    r.held.erase(held->key);
  }
  r.released.notify_all();
}

}  // namespace vantu::sync
