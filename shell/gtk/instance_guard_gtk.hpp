#pragma once

// One instance per user on the Linux desktop: a GApplication on the session bus with command-line
// hand-over (arguments and working directory), or, when there is no session bus, a per-user
// socket in $XDG_RUNTIME_DIR, so that two first instances never run.

#include <memory>

#include "shell/core/single_instance.hpp"

namespace vantu::shell {

std::shared_ptr<InstanceGuard> make_gtk_instance_guard();

}  // namespace vantu::shell
