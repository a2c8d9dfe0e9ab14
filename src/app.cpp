#include "src/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "config/app_context.hpp"
#include "config/permissions.hpp"
#include "shell/core/deep_links.hpp"
#include "shell/core/facilities.hpp"
#include "shell/core/fatal.hpp"
#include "shell/core/single_instance.hpp"
#include "src/app_state.hpp"
#include "src/commands.hpp"
#include "src/deeplink.hpp"
#include "src/deeplink_intake.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/main_window.hpp"
#include "src/settings.hpp"
#include "src/tray.hpp"

namespace vantu::app {
namespace {

constexpr std::uint32_t window_state_flags = 0x37;  // all but visibility

struct ContextThread {
  shell::EmbeddedAssetTable assets;
  std::optional<shell::AppContext> context;
};

// The context is built on a thread with a large stack of its own; run waits for it at once.
shell::AppContext build_context_on_thread(shell::EmbeddedAssetTable assets) {
  ContextThread work{std::move(assets), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* shared = static_cast<ContextThread*>(data);
        shared->context = config::build_app_context(shared->assets);
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (started != 0) shell::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!work.context) shell::fatal("the application context was not built");
  return std::move(*work.context);
}

// The server to load: the stored origin once its permission set has been granted.
std::optional<shell::Url> granted_server(const shell::AppHandle& app, const Settings& settings) {
  if (!settings.server_url) return std::nullopt;
  auto url = shell::parse_url(*settings.server_url);
  if (!url) {
    base::log_line("ignoring unparseable server URL " + *settings.server_url + ": " + url.error() +
                   " — showing setup");
    return std::nullopt;
  }
  if (auto added =
          app.permissions().add_permission_set(config::remote_server_set(*settings.server_url));
      !added) {
    base::log_line("remote capability grant failed: " + added.error() + " — showing setup");
    return std::nullopt;
  }
  return std::move(*url);
}

bool start_hidden(const shell::AppHandle& app, const Settings& settings) {
  if (settings.start_minimized) return true;
  for (const auto& item : app.command_line())
    if (item == "--minimized") return true;
  return false;
}

}  // namespace

shell::AppBuilder app_builder(const shell::Platform& platform, std::vector<std::string> args) {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  shell::AppBuilder builder;
  builder.command_line(std::move(args), std::move(cwd))
      .facility(std::make_shared<shell::SingleInstanceFacility>(platform.instance_guard,
                                                                on_second_instance))
      .facility(std::make_shared<shell::DeepLinkFacility>(platform.url_schemes))
      .facility(std::make_shared<shell::WindowGeometryFacility>(
          ".window-state.json", window_state_flags, window_state_filter))
      .facility(std::make_shared<shell::StoreFacility>())
      .facility(std::make_shared<shell::NotificationFacility>(platform.notifications))
      .facility(std::make_shared<shell::StartAtLoginFacility>(
          platform.start_at_login, std::vector<std::string>{"--minimized"}))
      .facility(std::make_shared<shell::OpenerFacility>(platform.opener))
      .manage(std::make_shared<AppState>())
      .manage(std::make_shared<DeepLinkState>())
      .invoke_handler(invoke_handler)
      .setup(setup_app)
      .on_window_event(on_window_event);
  return builder;
}

std::expected<void, std::string> setup_app(const shell::AppHandle& app) {
  const Settings settings = load_settings(app);
  const std::optional<shell::Url> server = granted_server(app, settings);
  register_app_schemes(app);
  app.listen(std::string(shell::deep_link_event),
             [app](const shell::Json& payload) { on_deep_link_event(app, payload); });
  const bool hidden = start_hidden(app, settings);

  auto main = build_main_window(app, server, hidden);
  if (!main && server) {
    base::log_line("main window build failed: " + main.error() +
                   " — falling back to the setup page");
    main = build_main_window(app, std::nullopt, hidden);
  }
  if (!main) return std::unexpected(main.error());

  handle_launch_links(app);

  app.manage(DriveSync::create());
  auto drive = app.state<DriveSync>();
  if (auto tray = build_tray(app, tray_menu(drive->is_configured(), drive->is_paused())); !tray)
    return std::unexpected(tray.error());
  drive->spawn_ticker(app);
  return {};
}

int run(std::vector<std::string> args, shell::PlatformFactory make_platform) {
  shell::AppContext context = build_context_on_thread(embedded_page_files());
  auto platform = make_platform(context);
  if (!platform) shell::fatal("error while running Vantu Desktop: " + platform.error());
  shell::AppBuilder builder = app_builder(*platform, std::move(args));
  auto built = builder.build(std::move(context), platform->backend);
  if (!built) shell::fatal("error while running Vantu Desktop: " + built.error());
  const int code = built->run();
  shell::end_process(code);
}

}  // namespace vantu::app
