#pragma once

// The program's entry, called by the backend's main() with the process's command line and the
// platform it provides; returns the process's exit code.

#include <string>
#include <vector>

#include "shell/core/platform.hpp"

namespace vantu::shell {

int program_main(std::vector<std::string> args, PlatformFactory platform);

}  // namespace vantu::shell
