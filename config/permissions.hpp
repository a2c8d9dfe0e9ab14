#pragma once

// The program's permission data: its manifest, the set of the local pages and the grant table
// compiled from them.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/acl.hpp"

namespace vantu::config {

// The 21 commands of the program, in byte order.
std::span<const std::string_view> app_commands();

// "allow-" and "deny-" for each command, nothing else.
shell::PermissionManifest app_manifest();

// The program's manifest under "__app-acl__" and the shell modules' manifests.
shell::PermissionManifests permission_manifests();

// The local pages of the windows "main" and "settings": the 21 allow- permissions,
// core:default and notification:default.
shell::PermissionSet local_permission_set();

// The resolution of the local set against the manifests; fails only on a broken manifest.
std::expected<shell::ResolvedAcl, std::string> compiled_acl();

}  // namespace vantu::config
