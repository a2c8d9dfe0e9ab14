#include "config/app_context.hpp"

#include <utility>

#include "config/app_identity.hpp"
#include "config/permissions.hpp"
#include "shell/core/fatal.hpp"
#include "shell/core/page_scripts.hpp"

namespace vantu::config {

shell::AppContext build_app_context(shell::EmbeddedAssetTable assets) {
  auto identity = app_identity();
  if (!identity) shell::fatal(identity.error());
  auto acl = compiled_acl();
  if (!acl) shell::fatal(acl.error());

  shell::AppContext context;
  context.info = shell::AppInfo{identity->product_name, identity->version, identity->identifier};
  context.module_settings = module_settings();
  context.assets = std::move(assets);
  context.global_scripts = shell::global_scripts();
  context.manifests = permission_manifests();
  context.acl = std::move(*acl);
  auto icon = window_icon_png();
  if (!icon) shell::fatal(icon.error());
  context.default_window_icon.bytes.assign(icon->begin(), icon->end());
  return context;
}

}  // namespace vantu::config
