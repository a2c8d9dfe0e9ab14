#include "sync/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "sync/file_io.hpp"
#include "sync/state_folder.hpp"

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

Result<base::UniqueFd> open_lock_file(const std::string& key, bool create_folder) {
  const std::filesystem::path path = folder_lock_path(key);
  if (create_folder) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(path_error_text(path.parent_path(), error.value()));
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return fail(path_error_text(path, errno));
  return fd;
}

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

struct FolderLock::Held {
  std::string key;
  base::UniqueFd fd;

  explicit Held(std::string key_) : key(std::move(key_)) {
    Registry& r = registry();
    std::unique_lock guard(r.mutex);
    r.released.wait(guard, [&] { return !r.held.contains(key); });
    r.held.insert(key);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    fd.reset();  // the flock goes before the next holder in this process may take it
    Registry& r = registry();
    {
      std::lock_guard guard(r.mutex);
      r.held.erase(key);
    }
    r.released.notify_all();
  }
};

std::filesystem::path folder_lock_path(const std::filesystem::path& local_dir) {
  return state_folder(local_dir) / "lock";
}

FolderLock::FolderLock(const std::filesystem::path& local_dir)
    : held(std::make_unique<Held>(lock_key(local_dir))) {
  auto fd = open_lock_file(held->key, false);
  if (fd && flock_retrying(fd->get(), LOCK_EX) == 0) {
    held->fd = std::move(*fd);
    return;
  }
  // Without a state folder there is nothing yet to keep apart, and nothing is made for it.
  std::error_code missing;
  if (!fd && !std::filesystem::exists(folder_lock_path(held->key).parent_path(), missing)) return;
  const std::string error = fd ? base::os_error_text(errno) : fd.error();
  base::log_line(
      fmt::format("folder lock of {}: {}; other processes are not kept out", held->key, error));
}

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& local_dir) {
  FolderLock lock;
  lock.held = std::make_unique<Held>(lock_key(local_dir));
  auto fd = open_lock_file(lock.held->key, true);
  if (!fd) return fail(fmt::format("the folder lock cannot be made: {}", fd.error()));
  lock.held->fd = std::move(*fd);
  if (flock_retrying(lock.held->fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("another process is syncing this folder");
    return fail(fmt::format("the folder lock cannot be taken: {}", base::os_error_text(errno)));
  }
  return lock;
}

FolderLock::FolderLock(FolderLock&&) noexcept = default;

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    FolderLock released_first(std::move(*this));
    held = std::move(other.held);
  }
  return *this;
}

FolderLock::~FolderLock() = default;

}  // namespace vantu::sync
