#include "shell/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.hpp"
#include "shell/gtk/facilities_gtk.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/local_scheme.hpp"
#include "shell/gtk/tray_pixmap.hpp"
#include "shell/gtk/tray_sni.hpp"
#include "shell/gtk/webview_downloads.hpp"

namespace vantu::shell {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

std::expected<void, std::string> set_default_icon(const PngFile& file) {
  auto decoded = tray_image_pixels(PngImage{file.bytes});
  if (!decoded) return std::unexpected(decoded.error());
  const RgbaPixels& icon = *decoded;
  g_autoptr(GBytes) bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_default_icon(pixbuf);
  return {};
}

}  // namespace

std::filesystem::path web_extension_dir_beside(const std::filesystem::path& executable) {
  return executable.parent_path() / ".." / "lib" / "vantu-desktop" / "web-extension";
}

GtkBackend::GtkBackend(GtkBackendSettings settings)
    : settings_(std::move(settings)), shared_(std::make_unique<GtkShared>()) {
  shared_->assets = settings_.assets;
  shared_->global_scripts = settings_.global_scripts;
}

// Windows the core still holds refer to the shared state; they must be gone by now.
GtkBackend::~GtkBackend() = default;

std::expected<void, std::string> GtkBackend::initialise(std::weak_ptr<BackendHost> host) {
  main_thread_ = std::this_thread::get_id();
  // WM_CLASS (and the Wayland app id) name the desktop entry, so that docks and task bars tie
  // the windows to their launcher. The name goes first; GTK's start-up capitalises it for the
  // class, which is set again after it.
  if (!settings_.app_id.empty()) g_set_prgname(settings_.app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  if (!settings_.app_id.empty()) gdk_set_program_class(settings_.app_id.c_str());
  shared_->host = std::move(host);
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  // The extension must be known before the first web process starts.
  context_.reset(webkit_web_context_new());
  shared_->context = context_.get();
  webkit_web_context_set_web_extensions_directory(shared_->context,
                                                  settings_.web_extension_dir.c_str());
  register_local_scheme(shared_->context, &shared_->assets);
  connect_downloads(shared_->context, *shared_);
  if (settings_.default_icon && !settings_.default_icon->bytes.empty())
    base::log_failure(set_default_icon(*settings_.default_icon), "setting the window icon");
  return {};
}

int GtkBackend::run_loop() {
  g_main_loop_run(loop_.get());
  return exit_code_.load();
}

void GtkBackend::request_exit(int code) {
  exit_code_.store(code);
  // Through the queue, so that an exit asked for before the loop runs still ends it. The task
  // holds its own reference: it may run after this backend is gone, in a later loop's turn.
  std::shared_ptr<GMainLoop> loop(g_main_loop_ref(loop_.get()), g_main_loop_unref);
  post([loop] { g_main_loop_quit(loop.get()); });
}

void GtkBackend::post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GtkBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

std::expected<std::unique_ptr<WindowBackend>, std::string> GtkBackend::create_window(
    const WindowOptions& options, WindowBackend* related) {
  GtkWindowBackend* opener = nullptr;
  if (related) {
    opener = dynamic_cast<GtkWindowBackend*>(related);
    if (opener == nullptr || !opener->live())
      return std::unexpected("the opener window is not a live window of this backend");
  }
  return std::make_unique<GtkWindowBackend>(*shared_, options, opener);
}

std::string_view GtkBackend::local_scheme() const {
  return vantu::shell::local_scheme;
}

std::expected<std::shared_ptr<TrayIcon>, std::string> GtkBackend::create_tray_icon(
    TrayIconOptions options) {
  return create_sni_tray_icon(std::move(options));
}

std::expected<void, std::string> GtkBackend::set_launcher_badge(std::uint32_t count) {
  if (!launcher_badge_) launcher_badge_ = make_unity_launcher_badge(settings_.app_id);
  return launcher_badge_->set_count(count);
}

void GtkBackend::restart() {
  reexec_self();
}

}  // namespace vantu::shell
