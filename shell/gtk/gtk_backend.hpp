#pragma once

// The GTK 3 / WebKitGTK 4.1 backend: one web context for all windows, the local origin, the
// web-process extension that carries page calls, and the GLib main loop.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/app_context.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/embedded_assets.hpp"
#include "shell/core/launcher_badge.hpp"
#include "shell/gtk/glib_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantu::shell {

class GtkWindowBackend;

struct GtkBackendSettings {
  EmbeddedAssetTable assets;  // served under app://localhost
  // Run in every frame before the page's own scripts (AppContext::global_scripts).
  std::vector<std::string> global_scripts;
  // The folder holding the web-process extension (libvantu_web_extension.so); for the
  // installed program see web_extension_dir_beside.
  std::filesystem::path web_extension_dir;
  // Given to windows that set no icon of their own; none keeps GTK's default.
  std::optional<PngFile> default_icon;
  // The application identifier; the launcher badge is published for "<app_id>.desktop", and
  // the windows' class is named after it, as the desktop entry is.
  std::string app_id;
};

// The installed layout: "<exe folder>/../lib/vantu-desktop/web-extension".
std::filesystem::path web_extension_dir_beside(const std::filesystem::path& executable);

// What the windows share; lives as long as the backend.
struct GtkShared {
  std::weak_ptr<BackendHost> host;
  WebKitWebContext* context = nullptr;  // owned by the backend
  EmbeddedAssetTable assets;
  std::vector<std::string> global_scripts;
  // The windows the core knows, by label; a destroyed window leaves at once.
  std::map<std::string, GtkWindowBackend*, std::less<>> windows;
};

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(GtkBackendSettings settings);
  ~GtkBackend() override;

  std::expected<void, std::string> initialise(std::weak_ptr<BackendHost> host) override;
  int run_loop() override;
  void request_exit(int code) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  std::expected<std::unique_ptr<WindowBackend>, std::string> create_window(
      const WindowOptions& options, WindowBackend* related) override;
  std::string_view local_scheme() const override;
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray_icon(
      TrayIconOptions options) override;
  std::expected<void, std::string> set_launcher_badge(std::uint32_t count) override;
  void restart() override;

 private:
  GtkBackendSettings settings_;
  std::unique_ptr<GtkShared> shared_;
  std::unique_ptr<LauncherBadge> launcher_badge_;  // event-loop thread
  std::thread::id main_thread_;
  std::atomic<int> exit_code_{0};
  GlibPtr<GMainLoop, g_main_loop_unref> loop_;
  // Last, so that it goes first: its local scheme reads the asset table of the shared state.
  GObjectPtr<WebKitWebContext> context_;
};

}  // namespace vantu::shell
