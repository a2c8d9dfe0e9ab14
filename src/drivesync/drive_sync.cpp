#include "src/drivesync/drive_sync.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "shell/core/fatal.hpp"
#include "src/drivesync/sync_worker.hpp"

namespace vantu::app {
namespace {

SyncStatus first_status(const std::optional<sync::SyncConfig>& config) {
  if (!config) return SyncStatus::not_set_up();
  if (config->paused) return SyncStatus{.state = SyncState::paused, .message = "Paused"};
  return SyncStatus{.state = SyncState::idle, .message = "Idle"};
}

}  // namespace

std::shared_ptr<DriveSync> DriveSync::create() {
  return create_with_credential_store(sync::default_credential_store());
}

// Start-up runs on the event loop, so the password is left to the worker's first cycle: the
// password store may be locked or slow to answer.
std::shared_ptr<DriveSync> DriveSync::create_with_credential_store(sync::CredentialStore& store) {
  const auto path = sync::config_path();
  auto loaded = path ? sync::load_config_file(*path) : std::unexpected(path.error());
  std::optional<sync::SyncConfig> config;
  if (loaded) {
    config = std::move(*loaded);
  } else if (std::error_code error; path && std::filesystem::exists(*path, error)) {
    base::log_line(
        fmt::format("the Drive sync set-up in {} is not used: {}", path->string(), loaded.error()));
  }
  return std::make_shared<DriveSync>(store, std::move(config), wake_channel());
}

DriveSync::DriveSync(sync::CredentialStore& store, std::optional<sync::SyncConfig> config,
                     std::pair<WakeSender, WakeReceiver> channel)
    : store_(store),
      wake_tx_(std::move(channel.first)),
      config_(std::move(config)),
      status_(first_status(config_)),
      ticker_rx_(std::move(channel.second)) {}

bool DriveSync::is_configured() const {
  std::lock_guard lock(config_mutex_);
  return config_.has_value();
}

bool DriveSync::is_paused() const {
  std::lock_guard lock(config_mutex_);
  return config_ && config_->paused;
}

void DriveSync::spawn_ticker(const shell::AppHandle& app) {
  std::optional<WakeReceiver> receiver;
  {
    std::lock_guard lock(ticker_mutex_);
    receiver.swap(ticker_rx_);
  }
  if (!receiver) shell::fatal("spawn_ticker called exactly once");
  start_sync_worker(app, std::move(*receiver), weak_from_this());
}

std::optional<sync::SyncConfig> DriveSync::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void DriveSync::store_config(std::optional<sync::SyncConfig> config) {
  std::lock_guard lock(config_mutex_);
  if (!config) stops_.fetch_add(1);
  config_ = std::move(config);
  generation_.fetch_add(1);
}

std::optional<std::uint64_t> DriveSync::adopt_config(std::optional<sync::SyncConfig> config,
                                                     std::uint64_t snapshot) {
  std::lock_guard lock(config_mutex_);
  if (generation_.load() != snapshot) return std::nullopt;
  config_ = std::move(config);
  return stops_.load();
}

bool DriveSync::begin_pass(std::uint64_t stops) {
  std::lock_guard lock(pass_mutex_);
  if (stops_.load() != stops) return false;
  pass_running_ = true;
  return true;
}

void DriveSync::end_pass() {
  {
    std::lock_guard lock(pass_mutex_);
    pass_running_ = false;
  }
  pass_ended_.notify_all();
}

bool DriveSync::pass_running() const {
  std::lock_guard lock(pass_mutex_);
  return pass_running_;
}

bool DriveSync::pass_cancelled(std::uint64_t stops) const {
  return stops_.load() != stops;
}

void DriveSync::wait_for_pass_end() {
  std::unique_lock lock(pass_mutex_);
  pass_ended_.wait(lock, [&] { return !pass_running_; });
}

std::uint64_t DriveSync::generation() const {
  return generation_.load();
}

SyncStatus DriveSync::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<SyncStatus> DriveSync::change_status(const std::function<void(SyncStatus&)>& change,
                                                   std::optional<std::uint64_t> snapshot) {
  std::lock_guard lock(status_mutex_);
  if (snapshot && generation_.load() != *snapshot) return std::nullopt;
  change(status_);
  return status_;
}

void DriveSync::request_sync() {
  sync_requested_.store(true);
}

bool DriveSync::take_sync_request() {
  return sync_requested_.exchange(false);
}

std::expected<void, std::string> DriveSync::wake() const {
  return wake_tx_.send();
}

std::unique_lock<std::mutex> DriveSync::lock_changes() {
  return std::unique_lock(change_mutex_);
}

std::unique_lock<std::mutex> DriveSync::lock_setups() {
  return std::unique_lock(setup_mutex_);
}

std::shared_ptr<DriveSync> drive_sync(const shell::AppHandle& app) {
  auto service = app.state<DriveSync>();
  if (!service) shell::fatal("DriveSync is not registered as application state");
  return service;
}

}  // namespace vantu::app
