#pragma once

// The server address the user types: checked over HTTP for a server of the right kind, then
// stored as the settings' origin, after which the program starts again to load it.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"

namespace vantu::app {

// Asks "{origin}/healthz", then "{origin}/api/v1/config" when the first answer is not the
// expected one. Blocks for up to 5 seconds per request; call it off the event loop.
std::expected<void, std::string> probe_origin(std::string_view origin);

// The answer of probe_server: ok, normalizedOrigin and, only when ok is false, error.
shell::Json probe_server(std::string_view url);

// Normalises and probes the address, stores its origin and restarts the program. Returns only
// when something failed (or when the backend's restart returns), with the error text.
std::expected<void, std::string> set_server_url(const shell::AppHandle& app, std::string_view url);

}  // namespace vantu::app
