#pragma once

// libcurl's process-wide set-up, which every HTTP client of the program needs before its first
// handle.

#include "sync/result.hpp"

namespace vantu::sync {

// Sets libcurl up on the first call (thread-safe); every call gives that set-up's outcome, as
// libcurl's error text when it failed.
Status curl_global_ready();

}  // namespace vantu::sync
