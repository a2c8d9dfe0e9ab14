// Windows of the application: creation, lookup, close requests and the window policies.

#include <fmt/format.h>

#include <algorithm>

#include "shell/core/app_core.hpp"

namespace vantu::shell {

std::shared_ptr<WindowRecord> AppCore::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto found = std::ranges::find(windows_, label, &WindowRecord::label);
  return found == windows_.end() ? nullptr : *found;
}

std::vector<std::shared_ptr<WindowRecord>> AppCore::window_list() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

std::expected<Window, std::string> AppCore::create_window(WindowOptions options) {
  if (find_window(options.label))
    return std::unexpected(fmt::format("a window with the label {} already exists", options.label));
  WindowBackend* related = nullptr;
  if (options.related_to) {
    auto opener = find_window(*options.related_to);
    if (!opener)
      return std::unexpected(fmt::format("no window {} to open from", *options.related_to));
    related = opener->native.get();
  }
  auto native = backend->create_window(options, related);
  if (!native) return std::unexpected(native.error());

  auto record = std::make_shared<WindowRecord>();
  record->label = options.label;
  record->core = weak_from_this();
  record->options = std::move(options);
  record->native = std::move(*native);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(record);
  }
  const Window window(record);
  for (const auto& facility : facilities)
    facility->on_window_created(window);
  return window;
}

void AppCore::send_window_event(const Window& window, WindowEvent& event) {
  if (window_event_handler) window_event_handler(handle(), window, event);
  for (const auto& facility : facilities)
    facility->on_window_event(window, event);
}

void AppCore::close_requested(std::string_view label) {
  auto record = find_window(label);
  if (!record || !record->native) return;
  WindowEvent event = CloseRequested{};
  send_window_event(Window(record), event);
  if (std::get<CloseRequested>(event).prevented) return;
  destroy_window(record);
}

void AppCore::destroy_window(const std::shared_ptr<WindowRecord>& record) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    std::erase(windows_, record);
    last = windows_.empty();
  }
  page_listeners.clear_window(record->label);
  auto native = std::move(record->native);
  native->destroy();
  native.reset();
  WindowEvent event = Destroyed{};
  send_window_event(Window(record), event);
  // The handlers may hold application handles; they go with the window.
  record->options.on_new_window = nullptr;
  record->options.on_navigation = nullptr;
  record->options.on_download = nullptr;
  if (last) backend->request_exit(0);
}

void AppCore::page_load_started(std::string_view window) {
  page_listeners.clear_window(window);
}

NewWindowResponse AppCore::new_window_requested(std::string_view window, const std::string& url,
                                                const NewWindowFeatures& features) {
  auto record = find_window(window);
  if (!record || !record->options.on_new_window) return NewWindowAllow{};
  const NewWindowHandler handler = record->options.on_new_window;
  return handler(url, features);
}

bool AppCore::navigation_requested(std::string_view window, const std::string& url) {
  auto record = find_window(window);
  if (!record || !record->options.on_navigation) return true;
  const NavigationHandler handler = record->options.on_navigation;
  return handler(url);
}

bool AppCore::download_requested(std::string_view window, DownloadEvent& event) {
  auto record = find_window(window);
  if (!record || !record->options.on_download) return true;
  const DownloadHandler handler = record->options.on_download;
  return handler(event);
}

}  // namespace vantu::shell
