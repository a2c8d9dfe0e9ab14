#pragma once

// The Drive sync service: the live configuration and status, the sync worker that runs a pass at
// the configured interval, and the operations the tray and the page commands use.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/core/app.hpp"
#include "src/drivesync/sync_status.hpp"
#include "src/drivesync/wake_channel.hpp"
#include "sync/credential_store.hpp"
#include "sync/sync_config.hpp"

namespace vantu::app {

// Registered as application state once at start-up; shared by the event loop, the async workers
// and the sync worker. The configuration, status and pass locks are each held only to copy a value
// in or out, with no other lock taken under one. Above them, and only in this order, the set-up
// lock and the change lock serialise whole changes (lock_setups, lock_changes).
class DriveSync : public std::enable_shared_from_this<DriveSync> {
 public:
  // Loads "config.json" without its password (none when it cannot be read); the worker's first
  // cycle fetches the password from the desktop's password store.
  static std::shared_ptr<DriveSync> create();
  // The same with another password store, which must outlive the service; for tests that cannot
  // reach the desktop's store.
  static std::shared_ptr<DriveSync> create_with_credential_store(sync::CredentialStore& store);

  DriveSync(sync::CredentialStore& store, std::optional<sync::SyncConfig> config,
            std::pair<WakeSender, WakeReceiver> channel);

  bool is_configured() const;
  bool is_paused() const;

  // Starts the sync worker thread; a second call is fatal.
  void spawn_ticker(const shell::AppHandle& app);

  // A copy of the live configuration, password included.
  std::optional<sync::SyncConfig> config() const;
  // A command's change: stores the configuration (or none) and moves the generation on, in one
  // step under the configuration lock. Storing none also cancels the pass of the one before.
  void store_config(std::optional<sync::SyncConfig> config);
  // The worker's reload: stores the configuration only while the generation is still `snapshot`,
  // so that a command's newer store is never replaced by an older read of the file. Gives the
  // count of stops at that moment, for `begin_pass` and `pass_cancelled`; none when it lost.
  std::optional<std::uint64_t> adopt_config(std::optional<sync::SyncConfig> config,
                                            std::uint64_t snapshot);

  // The worker marks its pass as running, unless a stop came after `stops` (false then).
  bool begin_pass(std::uint64_t stops);
  // The pass and the publishes of its outcome are over.
  void end_pass();
  bool pass_running() const;
  // Whether a stop came after the pass's `stops`; the pass ends at its next safe point.
  bool pass_cancelled(std::uint64_t stops) const;
  // Returns once no pass is running; a cancelled one ends at its next safe point.
  void wait_for_pass_end();

  std::uint64_t generation() const;

  SyncStatus status() const;
  // Applies `change` under the status lock and returns a copy of the result; with `snapshot`,
  // only while the generation is still that value (none otherwise). For the status publishing
  // alone, which also shows every change.
  std::optional<SyncStatus> change_status(const std::function<void(SyncStatus&)>& change,
                                          std::optional<std::uint64_t> snapshot = std::nullopt);

  void request_sync();
  bool take_sync_request();
  std::expected<void, std::string> wake() const;

  // Held by each configuration change from its copy to its store, so that two changes made at
  // once never lose each other's values. The event loop takes it, so it is never held across a
  // call of the password store.
  std::unique_lock<std::mutex> lock_changes();
  // Held by a set-up and a disconnect around their calls of the password store and, within it,
  // their change, so that the stored password and "config.json" always go together. Never taken
  // on the event loop; taken before the change lock, never after it.
  std::unique_lock<std::mutex> lock_setups();

  sync::CredentialStore& credentials() const { return store_; }

 private:
  sync::CredentialStore& store_;
  const WakeSender wake_tx_;

  mutable std::mutex config_mutex_;
  std::optional<sync::SyncConfig> config_;
  mutable std::mutex status_mutex_;
  SyncStatus status_;
  std::mutex ticker_mutex_;
  std::optional<WakeReceiver> ticker_rx_;
  std::mutex change_mutex_;
  std::mutex setup_mutex_;
  mutable std::mutex pass_mutex_;
  std::condition_variable pass_ended_;
  bool pass_running_ = false;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> sync_requested_{false};
  std::atomic<std::uint64_t> stops_{0};
};

// The registered service; its absence is a broken invariant (fatal).
std::shared_ptr<DriveSync> drive_sync(const shell::AppHandle& app);

// Asks the worker for a pass now, even while paused: "sync is not set up" without a
// configuration, "sending on a closed channel" when the worker is gone.
std::expected<void, std::string> sync_now(const shell::AppHandle& app);

// Pauses or resumes, publishes the change and wakes the worker (not for a resume while a pass
// runs: that pass already syncs, and its counts stay on show); answers the page's view.
std::expected<shell::Json, std::string> set_paused(const shell::AppHandle& app, bool paused);

// Opens the local folder with the desktop's default handler; nothing without a configuration,
// and a failure to open is ignored.
void open_sync_folder(const shell::AppHandle& app);

// The ten sync_* page commands; false, without answering, for any other name.
bool handle_sync_command(const shell::AppHandle& app, const shell::InvokeRequest& request,
                         const shell::Responder& responder);

}  // namespace vantu::app
