#pragma once

// The UI-process end of the command bridge: a page's "invoke" message becomes an InvokeRequest
// for the core, and the core's answer the message's reply.

#include <webkit2/webkit2.h>

#include <string>

namespace vantu::shell {

struct GtkShared;

// Connects the view's "user-message-received". Calls from a view whose label is not a live
// window of the core (plain popups) are refused without reaching the core.
void connect_command_bridge(WebKitWebView* view, GtkShared& shared, std::string label);

}  // namespace vantu::shell
