#pragma once

// The bodies of the sync_* page commands that sit with the dispatcher; sync_set_config and
// sync_resolve_conflict have theirs in sync_setup and sync_resolution.

#include "shell/core/app.hpp"
#include "shell/core/invoke.hpp"

namespace vantu::app::sync_commands {

void get_state(const shell::AppHandle& app, const shell::InvokeRequest& request,
               const shell::Responder& responder);
void disconnect(const shell::AppHandle& app, const shell::InvokeRequest& request,
                const shell::Responder& responder);
void now(const shell::AppHandle& app, const shell::InvokeRequest& request,
         const shell::Responder& responder);
void open_folder(const shell::AppHandle& app, const shell::InvokeRequest& request,
                 const shell::Responder& responder);
void set_paused_command(const shell::AppHandle& app, const shell::InvokeRequest& request,
                        const shell::Responder& responder);
void set_options(const shell::AppHandle& app, const shell::InvokeRequest& request,
                 const shell::Responder& responder);
void get_activity(const shell::AppHandle& app, const shell::InvokeRequest& request,
                  const shell::Responder& responder);
void list_conflicts(const shell::AppHandle& app, const shell::InvokeRequest& request,
                    const shell::Responder& responder);

}  // namespace vantu::app::sync_commands
