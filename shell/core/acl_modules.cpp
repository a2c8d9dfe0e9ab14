#include <array>

#include "shell/core/acl.hpp"

namespace vantu::shell {

namespace {

std::vector<std::string> allow_all(const PermissionManifest& manifest) {
  std::vector<std::string> ids;
  for (const auto& [id, permission] : manifest.permissions)
    if (!permission.allow.empty()) ids.push_back(id);
  return ids;
}

PermissionManifest module_manifest(std::span<const std::string_view> commands) {
  PermissionManifest manifest;
  manifest.permissions = command_permissions(commands);
  manifest.default_set = allow_all(manifest);
  return manifest;
}

}  // namespace

PermissionManifests shell_module_manifests() {
  constexpr std::array<std::string_view, 4> event{"listen", "unlisten", "emit", "emit_to"};
  constexpr std::array<std::string_view, 3> app{"version", "name", "identifier"};
  constexpr std::array<std::string_view, 3> notification{"notify", "is_permission_granted",
                                                         "request_permission"};
  PermissionManifests manifests;
  manifests["core:event"] = module_manifest(event);
  manifests["core:app"] = module_manifest(app);
  manifests["notification"] = module_manifest(notification);
  PermissionManifest core;
  core.default_set = std::vector<std::string>{"core:event:default", "core:app:default"};
  manifests["core"] = std::move(core);
  return manifests;
}

}  // namespace vantu::shell
