#include "config/permissions.hpp"

#include "base/json.hpp"

namespace vantu::config {

shell::PermissionManifest app_manifest() {
  shell::PermissionManifest manifest;
  manifest.permissions = shell::command_permissions(app_commands);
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

std::string remote_server_set(std::string_view origin) {
  return base::Json{{"identifier", "remote-server"},
                    {"windows", {"main"}},
                    {"remote", {{"urls", {origin}}}},
                    {"permissions",
                     {"core:event:allow-listen", "core:event:allow-unlisten", "allow-desktop-ping",
                      "allow-set-badge", "allow-notify", "allow-desktop-ready"}}}
      .dump();
}

}  // namespace vantu::config
