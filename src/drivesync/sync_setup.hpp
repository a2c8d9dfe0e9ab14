#pragma once

// The set-up command. It runs on an async worker and hands the credential test to the blocking
// pool, which then finishes the command.

#include "shell/core/app.hpp"

namespace vantu::app {

// sync_set_config: checks the account against the server, then stores the new set-up with the
// stored options and pause state and shows "Connected".
void run_sync_set_config(const shell::AppHandle& app, const shell::InvokeRequest& request,
                         const shell::Responder& responder);

}  // namespace vantu::app
