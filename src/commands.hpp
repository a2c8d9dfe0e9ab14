#pragma once

// The one command dispatcher: picks the command by its name from the command table, and the
// bodies of the shell's own commands, which read their arguments and answer the page's call once.

#include "shell/core/app.hpp"
#include "shell/core/invoke.hpp"

namespace vantu::app {

// False, without answering, for a name that is no command of the program.
bool invoke_handler(const shell::AppHandle& app, const shell::InvokeRequest& request,
                    shell::Responder responder);

// The platform text of this build.
inline constexpr const char* platform_name = "linux";

namespace shell_commands {

void notify(const shell::AppHandle& app, const shell::InvokeRequest& request,
            const shell::Responder& responder);
void set_badge(const shell::AppHandle& app, const shell::InvokeRequest& request,
               const shell::Responder& responder);
void desktop_ping(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder);
void desktop_ready(const shell::AppHandle& app, const shell::InvokeRequest& request,
                   const shell::Responder& responder);
void clear_server(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder);
void get_settings(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder);
void set_settings(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder);
void set_autostart(const shell::AppHandle& app, const shell::InvokeRequest& request,
                   const shell::Responder& responder);
void register_mailto(const shell::AppHandle& app, const shell::InvokeRequest& request,
                     const shell::Responder& responder);
// Both block on the network: the table runs them on the async workers.
void probe_server(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder);
void set_server_url(const shell::AppHandle& app, const shell::InvokeRequest& request,
                    const shell::Responder& responder);

}  // namespace shell_commands
}  // namespace vantu::app
