#pragma once

// The conflict resolution command. It runs on an async worker and hands the resolution to the
// blocking pool, which then finishes the command.

#include <optional>
#include <string_view>

#include "shell/core/app.hpp"
#include "sync/conflict_resolution.hpp"

namespace vantu::app {

// sync_resolve_conflict: answers the conflicts that remain.
void run_sync_resolve_conflict(const shell::AppHandle& app, const shell::InvokeRequest& request,
                               const shell::Responder& responder);

// The page's word for a choice, trimmed and in any ASCII case: "local", "keeplocal",
// "keep-local", and the same for "remote" and "both".
std::optional<sync::Resolution> parse_resolution(std::string_view word);

}  // namespace vantu::app
