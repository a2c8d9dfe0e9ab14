/*
 * Routes WebKit downloads to the window that started them. connect_downloads hooks
 * download-started; each download then gets a heap Tracked naming its window, which is freed
 * together with the download object. decide-destination asks the host through download_requested
 * with a DownloadRequested that the handler may fill; a refusal is logged and cancels the
 * download. failed logs the reason unless the download was refused, and failed and finished both
 * lead to a single DownloadFinished, sent only while the window and host still exist.
 */
#include "shell/gtk/webview_downloads.hpp"

#include <string>

#include "base/log.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace vantu::shell {
namespace {

struct Tracked {
  GtkShared* shared;
  std::string label;  // the window that started it; reported to only while that window lives
  // Set when the window refuses, so the failure that follows the cancel is not logged a second
  // time as a failed download.
  bool refused = false;
  // WebKit follows "failed" with "finished", so this keeps the first outcome, success false, as
  // the only one reported.
  bool reported = false;
};

std::string request_url(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // A request with no URI gives an empty string, never a null.
  return uri ? uri : "";
}

std::shared_ptr<BackendHost> live_host(const Tracked& tracked) {
  // A closed window's label is no longer in `windows`, so its downloads stop reporting even while
  // the host lives.
  if (!tracked.shared->windows.contains(tracked.label)) return nullptr;
  return tracked.shared->host.lock();
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  auto host = live_host(*tracked);
  // With no live window, FALSE leaves the destination to the engine's default.
  if (!host) return FALSE;
  // The event is passed by reference so the window's handler can fill in the destination.
  DownloadEvent event = DownloadRequested{request_url(download), suggested ? suggested : ""};
  if (!host->download_requested(tracked->label, event)) {
    base::log_line("download of " + request_url(download) + " refused by the window " +
                   tracked->label);
    tracked->refused = true;
    // The cancel makes WebKit emit "failed"; TRUE stops any other destination handler from
    // running.
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto& destination = std::get<DownloadRequested>(event).destination;
  // An empty or relative path also leaves the destination to the engine's default.
  if (!destination.is_absolute()) return FALSE;  // the engine's own choice
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void report_end(WebKitDownload* download, Tracked* tracked, bool success) {
  if (tracked->reported) return;
  tracked->reported = true;
  auto host = live_host(*tracked);
  if (!host) return;
  // Null when the download ended before a destination was set, as with an unreachable server; the
  // event then carries no path.
  const char* path = webkit_download_get_destination(download);
  DownloadEvent event =
      DownloadFinished{request_url(download),
                       path ? std::optional<std::filesystem::path>(path) : std::nullopt, success};
  // The handler's return value carries no meaning for a finished download and is ignored.
  host->download_requested(tracked->label, event);
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  if (!tracked->refused) {
    const char* path = webkit_download_get_destination(download);
    base::log_line("download of " + request_url(download) + " to " + (path ? path : "(no file)") +
                   " failed: " + (error ? error->message : "unknown error"));
  }
  report_end(download, tracked, false);
}

void on_finished(WebKitDownload* download, gpointer data) {
  report_end(download, static_cast<Tracked*>(data), true);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* shared = static_cast<GtkShared*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string label;
  // If no window holds this view, the label stays empty and live_host later finds no window; with
  // several matches the last one wins.
  for (const auto& [name, window] : shared->windows)
    if (window->web_view() == view) label = name;
  auto* tracked = new Tracked{shared, std::move(label)};
  // The download object owns the Tracked: the destroy function deletes it when the data is cleared
  // or the download goes away.
  g_object_set_data_full(G_OBJECT(download), "vantu-download", tracked,
                         [](gpointer p) { delete static_cast<Tracked*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), tracked);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), tracked);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), tracked);
}

}  // namespace

void connect_downloads(WebKitWebContext* context, GtkShared& shared) {
  // `shared` is kept as a raw pointer, so it must outlive the context's signal connection.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shared);
}

}  // namespace vantu::shell
