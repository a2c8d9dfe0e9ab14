#include "shell/gtk/gtk_platform.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include "shell/core/desktop_files.hpp"
#include "shell/gtk/facilities_gtk.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/instance_guard_gtk.hpp"

namespace vantu::shell {

PlatformFactory gtk_platform_factory() {
  return [](const AppContext& context) -> std::expected<Platform, std::string> {
    auto executable = running_executable();
    if (!executable) return std::unexpected(executable.error());
    const AppInfo& info = context.info;

    auto autostart = xdg_autostart_for_this_process(info.identifier, info.name);
    if (!autostart) return std::unexpected(autostart.error());
    auto registrar = xdg_url_scheme_registrar_for_this_process(info.identifier, info.name);
    if (!registrar) return std::unexpected(registrar.error());

    GtkBackendSettings settings;
    settings.assets = context.assets;
    settings.global_scripts = context.global_scripts;
    settings.web_extension_dir = web_extension_dir_beside(*executable);
    settings.default_icon = context.default_window_icon;
    settings.app_id = info.identifier;
    return Platform{
        .backend = std::make_shared<GtkBackend>(std::move(settings)),
        .instance_guard = make_gtk_instance_guard(),
        .url_schemes = std::make_shared<XdgUrlSchemeRegistrar>(std::move(*registrar)),
        .notifications = make_libnotify_sink(info.name),
        .start_at_login = std::make_shared<XdgAutostart>(std::move(*autostart)),
        .opener = make_gio_opener(),
    };
  };
}

}  // namespace vantu::shell
