#pragma once

// The Linux desktop as a platform: the GTK backend and the freedesktop services.

#include "shell/core/platform.hpp"

namespace vantu::shell {

PlatformFactory gtk_platform_factory();

}  // namespace vantu::shell
