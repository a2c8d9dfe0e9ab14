#pragma once

// Where links from outside reach the queue: the launch, a second launch, the deep-link event and
// mailto: links followed in the main window.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/url.hpp"

namespace vantu::app {

// Queues each accepted link, tells the main window's page and brings the window forward.
void handle_deep_links(const shell::AppHandle& app, std::vector<shell::Url> urls);

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> args,
                        std::filesystem::path cwd);

// The payload must be a list of URL texts that all parse; anything else is dropped whole.
void on_deep_link_event(const shell::AppHandle& app, const shell::Json& payload);

// The links of this launch: the deep-link facility's current ones, then the mailto: arguments.
void handle_launch_links(const shell::AppHandle& app);

// Registers the program for each configured scheme; the first failure is logged and ends it.
void register_app_schemes(const shell::AppHandle& app);

}  // namespace vantu::app
