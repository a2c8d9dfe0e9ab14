#pragma once

// The local pages are reached from the program and from each other only: a view may load the
// local origin when the program itself asked for that page, or when the page it last committed
// is a local one. Which page a view shows is what it saw commit, never the address of a load that
// is still pending or was given up.

#include <webkit2/webkit2.h>

#include <string>

namespace vantu::shell {

// Attaches the rule to the view; connect it before the window's own policy handler. The program's
// first load of a local page (or an empty text) is the one allowed without a local page shown.
void guard_local_pages(WebKitWebView* view, std::string program_page);

// Whether the last page the view committed is on the local origin.
bool shows_committed_local_page(WebKitWebView* view);

}  // namespace vantu::shell
