#include "src/drivesync/sync_worker.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/core/fatal.hpp"
#include "src/drivesync/local_folder.hpp"
#include "src/drivesync/publish_status.hpp"
#include "sync/credential_store.hpp"
#include "sync/sync_pass.hpp"

namespace vantu::app {
namespace {

constexpr std::size_t worker_stack_bytes = 2 * 1024 * 1024;

struct WorkerStart {
  shell::AppHandle app;
  WakeReceiver receiver;
  std::weak_ptr<DriveSync> service;
};

void* run_worker(void* raw) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(raw));
  sync_worker_loop(start->app, start->receiver, start->service);
  return nullptr;
}

std::string idle_message(const sync::SyncSummary& summary) {
  if (summary.errors == 0)
    return fmt::format("Idle — ↑{} ↓{}", summary.uploaded, summary.downloaded);
  return fmt::format("Idle — ↑{} ↓{}, {} error(s)", summary.uploaded, summary.downloaded,
                     summary.errors);
}

// The service's password store, passing every call through and keeping the error of a read:
// load_config takes an unreadable store for one without an entry.
struct ReadWatchingStore : sync::CredentialStore {
  explicit ReadWatchingStore(sync::CredentialStore& store) : inner(store) {}
  sync::Result<std::optional<std::string>> read(const sync::CredentialOwner& owner) override {
    auto stored = inner.read(owner);
    if (!stored) read_error = stored.error();
    return stored;
  }
  sync::Status write(const sync::CredentialOwner& owner, std::string_view password) override {
    return inner.write(owner, password);
  }
  sync::Status remove() override { return inner.remove(); }

  sync::CredentialStore& inner;
  std::optional<std::string> read_error;
};

// What one cycle works with.
struct Cycle {
  std::optional<sync::SyncConfig> config;
  std::uint64_t snapshot = 0;              // the generation
  std::uint64_t stops = 0;                 // the count of stops, for cancelling its pass
  std::optional<std::string> no_password;  // why the configuration came without its password
};

// Reads "config.json" and makes it the live configuration. The snapshot is taken before the read,
// so a command that stores a newer configuration meanwhile wins and the cycle starts again.
Cycle reload(DriveSync& service) {
  while (true) {
    Cycle cycle{.snapshot = service.generation()};
    ReadWatchingStore store(service.credentials());
    const auto path = sync::config_path();
    if (auto loaded = path ? sync::load_config(*path, store) : std::unexpected(path.error()))
      cycle.config = std::move(*loaded);
    if (cycle.config && cycle.config->password.empty())
      cycle.no_password = store.read_error.value_or(
          "the password store holds no Drive sync password; set up sync again");
    if (auto stops = service.adopt_config(cycle.config, cycle.snapshot)) {
      cycle.stops = *stops;
      return cycle;
    }
  }
}

// Under which generation a finished pass publishes, and whether the sync is paused now. A change
// of the pause state alone keeps the pass's outcome on show; any other change drops it.
std::optional<std::pair<std::uint64_t, bool>> publish_after_pass(DriveSync& service,
                                                                 const Cycle& cycle) {
  const std::uint64_t generation = service.generation();
  if (generation == cycle.snapshot) return std::pair(generation, cycle.config->paused);
  std::optional<sync::SyncConfig> live = service.config();
  if (!live || service.generation() != generation) return std::nullopt;
  const bool paused = live->paused;
  live->paused = cycle.config->paused;
  if (*live != *cycle.config) return std::nullopt;
  return std::pair(generation, paused);
}

void run_pass(const shell::AppHandle& app, DriveSync& service, const Cycle& cycle) {
  const sync::SyncConfig& config = *cycle.config;
  publish_status(app, service, {SyncState::syncing, "Syncing…"}, cycle.snapshot);
  std::expected<sync::SyncSummary, std::string> outcome;
  if (cycle.no_password) {
    outcome = std::unexpected(*cycle.no_password);
  } else if (auto ready = prepare_local_folder(config.local_dir); !ready) {
    outcome = std::unexpected(ready.error());
  } else {
    const sync::SyncProgress progress{
        .on_message =
            [&app, &service, snapshot = cycle.snapshot](std::string_view text) {
              sync_progress_callback(app, service, snapshot, text);
            },
        .cancelled = [&service, stops = cycle.stops] { return service.pass_cancelled(stops); }};
    outcome = sync::sync_pass(config, progress);
  }
  // Cancelled by a stop, which shows its own status.
  if (!outcome && outcome.error() == sync::kPassCancelled) return;
  const auto shown = publish_after_pass(service, cycle);
  if (!shown) return;
  const auto [generation, paused] = *shown;
  if (!outcome) {
    publish_status(app, service, {SyncState::error, "Error: " + outcome.error()}, generation);
  } else {
    std::string message = idle_message(*outcome);
    publish_status(app, service,
                   {SyncState::idle, std::move(message),
                    unix_millis(std::chrono::system_clock::now()), std::move(*outcome)},
                   generation);
  }
  if (paused) publish_status(app, service, {SyncState::paused, "Paused"}, generation);
}

// One cycle; returns the interval to wait before the next one.
std::uint64_t run_cycle(const shell::AppHandle& app, DriveSync& service) {
  const Cycle cycle = reload(service);
  const std::uint64_t interval = cycle.config && cycle.config->interval_ms != 0
                                     ? cycle.config->interval_ms
                                     : sync::default_interval_ms;
  const bool requested = service.take_sync_request();
  if (!cycle.config) return interval;
  if (!requested && cycle.config->paused) {
    publish_status(app, service, {SyncState::paused, "Paused"}, cycle.snapshot);
    return interval;
  }
  // A stop since the reload: its configuration is gone, and nothing more is written.
  if (!service.begin_pass(cycle.stops)) return interval;
  run_pass(app, service, cycle);
  service.end_pass();
  return interval;
}

// Waits for the interval or a wake message; then takes every message already queued, so any
// number of wake messages during a cycle cause one further cycle. False once the channel closed.
bool wait_for_next_cycle(const WakeReceiver& receiver, std::uint64_t interval_ms) {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  const WakeOutcome woken = interval_ms > static_cast<std::uint64_t>(room.count())
                                ? receiver.wait()
                                : receiver.wait_until(now + std::chrono::milliseconds(interval_ms));
  if (woken == WakeOutcome::closed) return false;
  if (woken == WakeOutcome::message) {
    WakeOutcome more = receiver.try_take();
    while (more == WakeOutcome::message)
      more = receiver.try_take();
    // Closed after the queued messages: the cycle still runs, and the next wait ends the loop.
  }
  return true;
}

}  // namespace

void start_sync_worker(const shell::AppHandle& app, WakeReceiver receiver,
                       std::weak_ptr<DriveSync> service) {
  auto start = std::make_unique<WorkerStart>(app, std::move(receiver), std::move(service));
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attributes, worker_stack_bytes) == 0 &&
              pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, run_worker, start.get()) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) shell::fatal("failed to spawn thread");
  (void)start.release();  // the thread owns it now
}

void sync_worker_loop(const shell::AppHandle& app, const WakeReceiver& receiver,
                      const std::weak_ptr<DriveSync>& service) {
  while (true) {
    std::uint64_t interval = 0;
    {
      auto live = service.lock();
      if (!live) return;
      interval = run_cycle(app, *live);
    }
    if (!wait_for_next_cycle(receiver, interval)) return;
  }
}

void sync_progress_callback(const shell::AppHandle& app, DriveSync& service, std::uint64_t snapshot,
                            std::string_view text) {
  if (text == "Idle") return;
  publish_progress(app, service, snapshot, text);
}

}  // namespace vantu::app
