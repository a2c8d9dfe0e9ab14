#pragma once

// Small JSON key-value files in the application's data folder: read once per process, kept in
// memory, written back whole shortly after the last change or when asked.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vantu::shell {

using base::Json;

// "<XDG_CONFIG_HOME>/<identifier>", the folder found by the base-directory rules
// (base/xdg_folders.hpp); an error when neither variable can be used.
std::expected<std::filesystem::path, std::string> app_data_folder(
    std::string_view identifier, std::optional<std::string_view> xdg_config_home,
    std::optional<std::string_view> home);

// The same, from this process's environment.
std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier);

struct KvStoreOptions {
  std::chrono::milliseconds auto_save_delay{100};
};

class KvStore {
 public:
  // Reads `file`; a missing or unreadable file, or one that is not a JSON object, opens empty and
  // is replaced by the next save.
  KvStore(std::filesystem::path file, KvStoreOptions options);
  // Writes a change still waiting for its automatic save, so that it is not lost.
  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Replaces or adds the key (a new key goes last) and restarts the wait for the automatic save.
  void set(std::string key, Json value);
  std::optional<Json> get(std::string_view key) const;
  // All entries in the store's key order.
  std::vector<std::pair<std::string, Json>> entries() const;
  // False when the key was not there; otherwise schedules the automatic save like `set`.
  bool remove(std::string_view key);
  // Creates the folder if needed, writes the whole store and cancels a pending automatic save.
  std::expected<void, std::string> save();

 private:
  void schedule_save_locked();
  void run_timer();
  std::expected<void, std::string> write_snapshot();

  const std::filesystem::path file_;
  const KvStoreOptions options_;
  // Held across a whole write so that snapshots reach the file in the order they were taken;
  // taken before `mutex_`, never after.
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  Json entries_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread timer_;
};

// The stores of one data folder, each file opened once: later openings return the same store.
class KvStoreRegistry {
 public:
  explicit KvStoreRegistry(std::filesystem::path data_folder);

  // `file_name` is resolved against the data folder; the options of the first opening hold.
  std::shared_ptr<KvStore> open(std::string_view file_name, KvStoreOptions options = {});

 private:
  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<KvStore>> stores_;
};

}  // namespace vantu::shell
