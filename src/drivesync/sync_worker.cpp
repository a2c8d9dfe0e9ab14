#include "src/drivesync/sync_worker.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/core/fatal.hpp"
#include "src/drivesync/publish_status.hpp"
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

// Reads "config.json" and makes it the live configuration. The snapshot is taken before the read,
// so a command that stores a newer configuration meanwhile wins and the cycle starts again.
std::pair<std::optional<sync::SyncConfig>, std::uint64_t> reload(DriveSync& service) {
  while (true) {
    const std::uint64_t snapshot = service.generation();
    std::optional<sync::SyncConfig> config;
    if (auto loaded = sync::load_config(sync::config_path(), service.credentials()))
      config = std::move(*loaded);
    if (service.adopt_config(config, snapshot)) return {std::move(config), snapshot};
  }
}

void run_pass(const shell::AppHandle& app, DriveSync& service, const sync::SyncConfig& config,
              std::uint64_t snapshot) {
  publish_status(app, service, {SyncState::syncing, "Syncing…"}, snapshot);
  const sync::SyncProgress progress{
      .on_message = [&app, &service, snapshot](std::string_view text) {
        sync_progress_callback(app, service, snapshot, text);
      }};
  auto outcome = sync::sync_pass(config, progress);
  if (!outcome) {
    publish_status(app, service, {SyncState::error, "Error: " + outcome.error()}, snapshot);
    return;
  }
  std::string message = idle_message(*outcome);
  publish_status(app, service,
                 {SyncState::idle, std::move(message),
                  unix_millis(std::chrono::system_clock::now()), std::move(*outcome)},
                 snapshot);
}

// One cycle; returns the interval to wait before the next one.
std::uint64_t run_cycle(const shell::AppHandle& app, DriveSync& service) {
  auto [config, snapshot] = reload(service);
  const std::uint64_t interval =
      config && config->intervalMs != 0 ? config->intervalMs : sync::default_interval_ms;
  const bool requested = service.take_sync_request();
  if (!config) return interval;
  if (requested || !config->paused) run_pass(app, service, *config, snapshot);
  if (config->paused) publish_status(app, service, {SyncState::paused, "Paused"}, snapshot);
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
  auto copy = service.change_status([&](SyncStatus& status) { status.message = std::string(text); },
                                    snapshot);
  if (copy) emit_sync_status(app, *copy);
}

}  // namespace vantu::app
