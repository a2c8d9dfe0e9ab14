#pragma once

// The program's spine: the application assembled from the shell's facilities, the program's
// state objects and hooks, and the start-up hook that brings up windows, tray and sync.

#include <expected>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/platform.hpp"

namespace vantu::app {

// Assembles the application on the platform, runs its event loop and returns its exit code.
// Every failure on the way is fatal.
int run(std::vector<std::string> args, shell::PlatformFactory platform);

// The builder with the program's facilities, states and hooks, before it is built; for tests
// that build the application themselves.
shell::AppBuilder app_builder(const shell::Platform& platform, std::vector<std::string> args);

// The start-up hook; runs once on the event loop when it is ready.
std::expected<void, std::string> setup_app(const shell::AppHandle& app);

// The embedded page files of ui/.
shell::EmbeddedAssetTable embedded_page_files();

}  // namespace vantu::app
