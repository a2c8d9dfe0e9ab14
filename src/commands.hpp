#pragma once

// The one command dispatcher: picks the command by its name, reads its arguments and answers the
// page's call once, on the event loop or from a worker.

#include "shell/core/app.hpp"
#include "shell/core/invoke.hpp"

namespace vantu::app {

// False, without answering, for a name that is no command of the program.
bool invoke_handler(const shell::AppHandle& app, const shell::InvokeRequest& request,
                    shell::Responder responder);

// The platform text of this build.
inline constexpr const char* platform_name = "linux";

}  // namespace vantu::app
