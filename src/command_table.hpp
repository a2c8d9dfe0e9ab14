#pragma once

// The program's page commands in one table: each name with its body and where it runs. The
// names are exactly those of the permission manifest (config::app_commands).

#include <span>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/core/invoke.hpp"

namespace vantu::app {

enum class Runs {
  event_loop,  // to completion inside the dispatcher
  async,       // the whole call moves to a task on the async workers, which answers it
};

// Reads the arguments, does the work and answers the call once.
using CommandBody = void (*)(const shell::AppHandle&, const shell::InvokeRequest&,
                             const shell::Responder&);

struct Command {
  std::string_view name;
  CommandBody body;
  Runs runs;
};

// All commands, in the byte order of their names.
std::span<const Command> command_table();

// The command of that exact name, or null.
const Command* find_command(std::string_view name);

// Runs the body here, or hands the call to a new task on the async workers without waiting.
void run_command(const Command& command, const shell::AppHandle& app,
                 const shell::InvokeRequest& request, shell::Responder responder);

}  // namespace vantu::app
