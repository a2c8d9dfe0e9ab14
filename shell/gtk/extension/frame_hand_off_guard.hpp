#pragma once

// Keeps a frame inside the server's page from handing a URL to the desktop: its links and forms
// that lead out of the web (tel:, mailto:, any other scheme) do nothing, in the document and in
// its open shadow trees. The view's own policy keeps a frame from loading such a URL itself; this
// is for the links and forms that target the top frame. Only the main frame's navigations reach
// the view's policy as the page's own.

#include <webkit2/webkit-web-extension.h>

namespace vantu::shell::extension {

// Installs the guard on the frame's current document. The view cannot tell which frame a
// navigation is for, so this is where a frame's navigations out of the web are stopped.
void guard_frame_hand_offs(WebKitFrame* frame);

}  // namespace vantu::shell::extension
