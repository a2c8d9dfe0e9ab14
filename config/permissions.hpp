#pragma once

// The program's permission data: its manifest, the set of the local pages and the grant table
// compiled from them.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "shell/core/acl.hpp"

namespace vantu::config {

// The names of the program's 21 commands, in byte order. The one list of them: the manifest is
// made from it and the dispatch table of src/ is checked against it when it compiles.
inline constexpr std::array<std::string_view, 21> app_commands{
    "clear_server",      "desktop_ping",     "desktop_ready",
    "get_settings",      "notify",           "probe_server",
    "register_mailto",   "set_autostart",    "set_badge",
    "set_server_url",    "set_settings",     "sync_disconnect",
    "sync_get_activity", "sync_get_state",   "sync_list_conflicts",
    "sync_now",          "sync_open_folder", "sync_resolve_conflict",
    "sync_set_config",   "sync_set_options", "sync_set_paused",
};

// "allow-" and "deny-" for each command, nothing else.
shell::PermissionManifest app_manifest();

// The program's manifest under "__app-acl__" and the shell modules' manifests.
shell::PermissionManifests permission_manifests();

// The local pages of the windows "main" and "settings": the 21 allow- permissions,
// core:default and notification:default.
shell::PermissionSet local_permission_set();

// The resolution of the local set against the manifests; fails only on a broken manifest.
std::expected<shell::ResolvedAcl, std::string> compiled_acl();

// The set granted at start-up to the stored server's pages, as the JSON text the live permissions
// take: in window "main" only, pages of `origin` may listen and unlisten to events and call
// desktop_ping, set_badge, notify and desktop_ready.
std::string remote_server_set(std::string_view origin);

}  // namespace vantu::config
