#include "src/drivesync/publish_status.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "src/sync_menu_items.hpp"

namespace vantu::app {
namespace {

constexpr std::size_t tray_message_chars = 64;

// Sends the status to the window "settings"; nothing is delivered when it is not open.
void emit_sync_status(const shell::AppHandle& app, const SyncStatus& status) {
  app.emit_to("settings", "sync:status", status.write_json());
}

// Emits the stored copy and brings the tray items in line with it.
void show_status(const shell::AppHandle& app, const DriveSync& service, const SyncStatus& status) {
  const bool configured = service.is_configured();
  emit_sync_status(app, status);
  app.run_on_main_wait([&] {
    auto items = app.state<SyncMenuItems>();
    if (!items) return;
    constexpr std::string_view doing = "updating the tray's sync items";
    base::log_failure(items->status.set_text(tray_status_line(status.message)), doing);
    base::log_failure(items->now.set_enabled(configured), doing);
    base::log_failure(items->pause.set_enabled(configured), doing);
    base::log_failure(
        items->pause.set_text(status.state == SyncState::paused ? "Resume sync" : "Pause sync"),
        doing);
    base::log_failure(items->folder.set_enabled(configured), doing);
  });
}

std::optional<SyncStatus> store(DriveSync& service, StatusUpdate& update,
                                std::optional<std::uint64_t> snapshot) {
  return service.change_status(
      [&](SyncStatus& status) {
        status.state = update.state;
        status.message = std::move(update.message);
        if (update.last_sync_ms) status.last_sync_ms = update.last_sync_ms;
        if (update.summary) status.summary = std::move(update.summary);
      },
      snapshot);
}

}  // namespace

void publish_status(const shell::AppHandle& app, DriveSync& service, StatusUpdate update,
                    std::optional<std::uint64_t> snapshot) {
  if (auto copy = store(service, update, snapshot)) show_status(app, service, *copy);
}

void publish_not_set_up(const shell::AppHandle& app, DriveSync& service, std::uint64_t snapshot) {
  if (auto copy = service.change_status(
          [](SyncStatus& status) { status = SyncStatus::not_set_up(); }, snapshot))
    show_status(app, service, *copy);
}

void publish_progress(const shell::AppHandle& app, DriveSync& service, std::uint64_t snapshot,
                      std::string_view text) {
  if (auto copy = service.change_status(
          [&](SyncStatus& status) { status.message = std::string(text); }, snapshot))
    emit_sync_status(app, *copy);
}

std::string tray_status_line(std::string_view message) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < tray_message_chars && end < message.size(); ++count) {
    // A byte that starts no well-formed sequence counts as one character of its own.
    end += std::max<std::size_t>(base::next_utf8(message.substr(end)).length, 1);
  }
  return "Drive sync: " + std::string(message.substr(0, end));
}

}  // namespace vantu::app
