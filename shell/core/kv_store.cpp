#include "shell/core/kv_store.hpp"

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/xdg_folders.hpp"
#include "shell/core/desktop_files.hpp"
#include "shell/core/fatal.hpp"

#include <fmt/format.h>
#include <system_error>

namespace vantu::shell {
namespace {

Json read_entries(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text || !*text) return Json::object();
  auto parsed = Json::parse(**text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

std::expected<std::filesystem::path, std::string> in_config_home(base::FolderResult config_home,
                                                                 std::string_view identifier) {
  if (!config_home)
    return std::unexpected("cannot find the application data folder: " + config_home.error());
  return *config_home / identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_folder(
    std::string_view identifier, std::optional<std::string_view> xdg_config_home,
    std::optional<std::string_view> home) {
  return in_config_home(base::xdg_config_home(xdg_config_home, home), identifier);
}

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier) {
  return in_config_home(base::xdg_config_home(), identifier);
}

KvStore::KvStore(std::filesystem::path file, KvStoreOptions options)
    : file_(std::move(file)), options_(options), entries_(read_entries(file_)) {}

KvStore::~KvStore() {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending = deadline_.has_value();
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  if (pending) base::log_failure(write_snapshot(), "saving the settings store");
}

void KvStore::set(std::string key, Json value) {
  std::lock_guard lock(mutex_);
  entries_[std::move(key)] = std::move(value);
  schedule_save_locked();
}

std::optional<Json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return *found;
}

std::vector<std::pair<std::string, Json>> KvStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> all;
  all.reserve(entries_.size());
  for (const auto& [key, value] : entries_.items())
    all.emplace_back(key, value);
  return all;
}

bool KvStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  schedule_save_locked();
  return true;
}

std::expected<void, std::string> KvStore::save() {
  {
    std::lock_guard lock(mutex_);
    deadline_.reset();
  }
  return write_snapshot();
}

void KvStore::schedule_save_locked() {
  deadline_ = std::chrono::steady_clock::now() + options_.auto_save_delay;
  if (!timer_.joinable()) {
    try {
      timer_ = std::thread([this] { run_timer(); });
    } catch (const std::system_error& error) {
      fatal(fmt::format("cannot start the settings store's save thread: {}", error.what()));
    }
  }
  wake_.notify_all();
}

void KvStore::run_timer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      wake_.wait(lock);
      continue;
    }
    auto deadline = *deadline_;
    if (std::chrono::steady_clock::now() < deadline) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    deadline_.reset();
    lock.unlock();
    // Nobody waits for an automatic save; after a failed one the next change or save writes again.
    base::log_failure(write_snapshot(), "saving the settings store");
    lock.lock();
  }
}

std::expected<void, std::string> KvStore::write_snapshot() {
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  try {
    std::lock_guard lock(mutex_);
    text = entries_.dump(2);
  } catch (const Json::exception& error) {
    // Drop the library's "[json.exception.type_error.316] " tag; the rest is its own text.
    std::string_view what = error.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != what.npos)
      what.remove_prefix(end + 2);
    return std::unexpected(fmt::format("cannot write {}: {}", file_.string(), what));
  }
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return std::unexpected(base::os_error_text(error.value()));
  return replace_file_atomic(file_, text);
}

KvStoreRegistry::KvStoreRegistry(std::filesystem::path data_folder)
    : folder_(std::move(data_folder)) {}

std::shared_ptr<KvStore> KvStoreRegistry::open(std::string_view file_name, KvStoreOptions options) {
  auto path = (folder_ / file_name).lexically_normal();
  std::lock_guard lock(mutex_);
  auto& store = stores_[path];
  if (!store) store = std::make_shared<KvStore>(path, options);
  return store;
}

}  // namespace vantu::shell
