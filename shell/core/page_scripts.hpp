#pragma once

// The script interface every hosted page gets: the core script that defines `__SHELL__` on top
// of the web-process transport, the six module scripts that add their members to it (the files
// of shell/core/scripts, built in), and the script that hands an event to a page's listeners.

#include <string>
#include <vector>

#include "shell/core/events.hpp"

namespace vantu::shell {

// The seven global scripts, the core one first. Each is idempotent: WebKit may run it twice in
// one global (window.open reuses the initial about:blank global).
std::vector<std::string> global_scripts();

// A script for the main frame that runs the page's handlers of the delivery.
std::string event_dispatch_script(const EventDelivery& delivery);

}  // namespace vantu::shell
