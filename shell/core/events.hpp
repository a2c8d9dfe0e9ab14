#pragma once

// Events: listeners that pages register per window (through plugin:event|listen) and listeners
// of the native side on the application.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vantu::shell {

using base::Json;
using ListenerId = std::uint32_t;

// One event for one page: the backend runs the page's handlers registered under these ids.
struct EventDelivery {
  std::string event;
  Json payload;
  std::vector<ListenerId> listeners;
  bool operator==(const EventDelivery&) const = default;
};

// The listeners of the pages, by window label. Ids are unique within the process and never 0.
class PageListeners {
 public:
  ListenerId listen(std::string_view window, std::string event);
  // False when the window has no listener with that id.
  bool unlisten(std::string_view window, ListenerId id);
  // The ids listening to `event` in the window, in registration order.
  std::vector<ListenerId> listeners(std::string_view window, std::string_view event) const;
  // Labels of the windows with at least one listener for `event`.
  std::vector<std::string> windows_listening(std::string_view event) const;
  // A new page or a closed window: its listeners are gone.
  void clear_window(std::string_view window);

 private:
  struct Entry {
    ListenerId id;
    std::string event;
  };
  mutable std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::map<std::string, std::vector<Entry>, std::less<>> by_window_;
};

using NativeListener = std::function<void(const Json& payload)>;

// Native listeners by event name.
class NativeListeners {
 public:
  ListenerId listen(std::string event, NativeListener listener);
  bool unlisten(ListenerId id);
  // Copies of the listeners of `event` in registration order, to be called outside the lock.
  std::vector<NativeListener> listeners(std::string_view event) const;
  void clear();

 private:
  struct Entry {
    ListenerId id;
    std::string event;
    NativeListener listener;
  };
  mutable std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace vantu::shell
