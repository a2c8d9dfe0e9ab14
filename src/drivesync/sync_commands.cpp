// The sync_* page commands that sit with the dispatcher: each reads its arguments in order, runs
// its operation and answers once.

#include "src/drivesync/sync_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "src/command_table.hpp"
#include "src/drivesync/command_answer.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_operations.hpp"
#include "sync/state_files.hpp"
#include "sync/state_records.hpp"

namespace vantu::app {
namespace sync_commands {

void get_state(const shell::AppHandle& app, const shell::InvokeRequest&,
               const shell::Responder& responder) {
  responder.resolve(public_state(app));
}

// On the blocking pool: it talks to the password store and waits for a running pass to end.
void disconnect(const shell::AppHandle& app, const shell::InvokeRequest&,
                const shell::Responder& responder) {
  app.spawn_blocking([app, responder] { answer(responder, sync_disconnect(app)); });
}

void now(const shell::AppHandle& app, const shell::InvokeRequest&,
         const shell::Responder& responder) {
  answer(responder, sync_now(app));
}

void open_folder(const shell::AppHandle& app, const shell::InvokeRequest&,
                 const shell::Responder& responder) {
  open_sync_folder(app);
  responder.resolve(nullptr);
}

void set_paused_command(const shell::AppHandle& app, const shell::InvokeRequest& request,
                        const shell::Responder& responder) {
  auto paused = shell::required_arg<bool>(request, "paused");
  if (!paused) return responder.reject(std::move(paused.error()));
  answer(responder, set_paused(app, *paused));
}

void set_options(const shell::AppHandle& app, const shell::InvokeRequest& request,
                 const shell::Responder& responder) {
  auto interval = shell::optional_arg<std::uint64_t>(request, "intervalMs");
  if (!interval) return responder.reject(std::move(interval.error()));
  auto excludes = shell::optional_arg<shell::StringList>(request, "excludes");
  if (!excludes) return responder.reject(std::move(excludes.error()));
  auto upload = shell::optional_arg<std::uint64_t>(request, "uploadLimitKbps");
  if (!upload) return responder.reject(std::move(upload.error()));
  auto download = shell::optional_arg<std::uint64_t>(request, "downloadLimitKbps");
  if (!download) return responder.reject(std::move(download.error()));
  answer(responder, apply_sync_options(app, SyncOptions{.interval_ms = *interval,
                                                        .excludes = std::move(*excludes),
                                                        .upload_limit_kbps = *upload,
                                                        .download_limit_kbps = *download}));
}

void get_activity(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder) {
  auto limit = shell::optional_arg<std::uint64_t>(request, "limit");
  if (!limit) return responder.reject(std::move(limit.error()));
  auto config = require_config(app);
  if (!config) return responder.reject(std::move(config.error()));
  auto entries = sync::load_activity(config->local_dir);
  std::ranges::reverse(entries);
  if (*limit && **limit <= entries.size()) entries.resize(**limit);
  responder.resolve(sync::activity_to_json(entries));
}

void list_conflicts(const shell::AppHandle& app, const shell::InvokeRequest&,
                    const shell::Responder& responder) {
  auto config = require_config(app);
  if (!config) return responder.reject(std::move(config.error()));
  responder.resolve(sync::conflicts_to_json(sync::load_conflicts(config->local_dir)));
}

}  // namespace sync_commands

bool handle_sync_command(const shell::AppHandle& app, const shell::InvokeRequest& request,
                         const shell::Responder& responder) {
  const Command* command = find_command(request.command);
  if (!command || !command->name.starts_with("sync_")) return false;
  run_command(*command, app, request, responder);
  return true;
}

}  // namespace vantu::app
