#pragma once

// One GTK window and its web view, wired to the core: page calls, close requests, new-window,
// navigation and download policies, and events delivered into the page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/core/backend.hpp"

namespace vantu::shell {

struct GtkShared;

class GtkWindowBackend : public WindowBackend {
 public:
  // With `related`, the view shares the opener's web process and the engine loads the page the
  // opener asked for; otherwise options.page starts loading.
  GtkWindowBackend(GtkShared& shared, const WindowOptions& options, GtkWindowBackend* related);
  ~GtkWindowBackend() override;

  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  bool is_visible() const override;
  std::string url() const override;
  WindowGeometry geometry() const override;
  void apply_geometry(const WindowRestore& restore) override;
  void deliver_event(const EventDelivery& delivery) override;
  void destroy() override;

  const std::string& label() const { return label_; }
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  GtkShared& shared() const { return shared_; }
  bool closable_by_page() const { return closable_by_page_; }
  // False once destroyed: the window then calls nothing of the core.
  bool live() const { return window_ != nullptr; }

 private:
  GtkShared& shared_;
  std::string label_;
  bool closable_by_page_ = true;
  bool show_when_ready_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// A new web view for the window with the global scripts and the given main-frame scripts,
// sharing the related view's web process when one is given.
WebKitWebView* new_web_view(GtkShared& shared, const std::vector<std::string>& main_frame_scripts,
                            WebKitWebView* related);

// A plain popup the core does not know (the "allow" answer): the engine's own window, whose
// page calls are all refused. Destroys itself when closed.
WebKitWebView* new_plain_popup(GtkShared& shared, WebKitWebView* opener);

}  // namespace vantu::shell
