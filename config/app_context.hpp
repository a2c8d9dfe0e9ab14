#pragma once

// The complete build-time record handed to the shell when the application is built.

#include "shell/core/app_context.hpp"
#include "shell/core/embedded_assets.hpp"

namespace vantu::config {

// Everything but the page files is constant; fatal only on a broken build (a version or
// manifest that does not parse).
shell::AppContext build_app_context(shell::EmbeddedAssetTable assets);

}  // namespace vantu::config
