#include "src/command_table.hpp"

#include <algorithm>
#include <utility>

#include "config/permissions.hpp"
#include "src/commands.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/drivesync/sync_resolution.hpp"
#include "src/drivesync/sync_setup.hpp"

namespace vantu::app {
namespace {

using enum Runs;

constexpr Command commands[] = {
    {"clear_server", shell_commands::clear_server, event_loop},
    {"desktop_ping", shell_commands::desktop_ping, event_loop},
    {"desktop_ready", shell_commands::desktop_ready, event_loop},
    {"get_settings", shell_commands::get_settings, event_loop},
    {"notify", shell_commands::notify, event_loop},
    {"probe_server", shell_commands::probe_server, async},
    {"register_mailto", shell_commands::register_mailto, event_loop},
    {"set_autostart", shell_commands::set_autostart, event_loop},
    {"set_badge", shell_commands::set_badge, event_loop},
    {"set_server_url", shell_commands::set_server_url, async},
    {"set_settings", shell_commands::set_settings, event_loop},
    {"sync_disconnect", sync_commands::disconnect, event_loop},
    {"sync_get_activity", sync_commands::get_activity, event_loop},
    {"sync_get_state", sync_commands::get_state, event_loop},
    {"sync_list_conflicts", sync_commands::list_conflicts, event_loop},
    {"sync_now", sync_commands::now, event_loop},
    {"sync_open_folder", sync_commands::open_folder, event_loop},
    {"sync_resolve_conflict", run_sync_resolve_conflict, async},
    {"sync_set_config", run_sync_set_config, async},
    {"sync_set_options", sync_commands::set_options, event_loop},
    {"sync_set_paused", sync_commands::set_paused_command, event_loop},
};

// A command the manifest names without a body here, or a body the manifest does not grant,
// does not build.
static_assert(std::ranges::equal(commands, config::app_commands, {}, &Command::name));

}  // namespace

std::span<const Command> command_table() {
  return commands;
}

const Command* find_command(std::string_view name) {
  const auto found = std::ranges::find(commands, name, &Command::name);
  return found == std::end(commands) ? nullptr : &*found;
}

void run_command(const Command& command, const shell::AppHandle& app,
                 const shell::InvokeRequest& request, shell::Responder responder) {
  if (command.runs == Runs::event_loop) return command.body(app, request, responder);
  app.spawn([app, request, responder = std::move(responder), body = command.body] {
    body(app, request, responder);
  });
}

}  // namespace vantu::app
