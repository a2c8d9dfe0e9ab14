#pragma once

// The local origin "app://localhost" that serves the embedded page files.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/core/embedded_assets.hpp"

namespace vantu::shell {

inline constexpr std::string_view local_scheme = "app";
inline constexpr std::string_view local_host = "localhost";

// "app://localhost", the origin its documents have.
std::string local_origin();
// "app://localhost/" followed by the path (which may carry a query or fragment).
std::string local_page_url(std::string_view path);
// Whether the URL is on the local origin.
bool is_local_page_url(std::string_view url);

// Registers the scheme on the context as a secure, CORS-enabled origin whose requests are
// answered from the table (404 for a path the table lacks). The table must outlive the context.
void register_local_scheme(WebKitWebContext* context, const EmbeddedAssetTable* assets);

}  // namespace vantu::shell
