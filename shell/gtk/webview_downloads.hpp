#pragma once

// Downloads of every view of the context, reported to the policy of the window that started
// them: the destination before the transfer, the outcome once it ends.

#include <webkit2/webkit2.h>

namespace vantu::shell {

struct GtkShared;

void connect_downloads(WebKitWebContext* context, GtkShared& shared);

}  // namespace vantu::shell
