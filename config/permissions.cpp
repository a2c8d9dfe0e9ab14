#include "config/permissions.hpp"

#include <array>

namespace vantu::config {

namespace {

constexpr std::array<std::string_view, 21> commands{
    "clear_server",      "desktop_ping",     "desktop_ready",
    "get_settings",      "notify",           "probe_server",
    "register_mailto",   "set_autostart",    "set_badge",
    "set_server_url",    "set_settings",     "sync_disconnect",
    "sync_get_activity", "sync_get_state",   "sync_list_conflicts",
    "sync_now",          "sync_open_folder", "sync_resolve_conflict",
    "sync_set_config",   "sync_set_options", "sync_set_paused",
};

}  // namespace

std::span<const std::string_view> app_commands() {
  return commands;
}

shell::PermissionManifest app_manifest() {
  shell::PermissionManifest manifest;
  manifest.permissions = shell::command_permissions(commands);
  return manifest;
}

shell::PermissionManifests permission_manifests() {
  auto manifests = shell::shell_module_manifests();
  manifests.emplace(shell::app_manifest_name, app_manifest());
  return manifests;
}

shell::PermissionSet local_permission_set() {
  shell::PermissionSet set;
  set.identifier = "local-pages";
  set.windows = {"main", "settings"};
  for (const auto& [id, permission] : app_manifest().permissions)
    if (!permission.allow.empty()) set.permissions.push_back(id);
  set.permissions.push_back("core:default");
  set.permissions.push_back("notification:default");
  return set;
}

std::expected<shell::ResolvedAcl, std::string> compiled_acl() {
  return shell::resolve_permission_set(local_permission_set(), permission_manifests());
}

}  // namespace vantu::config
