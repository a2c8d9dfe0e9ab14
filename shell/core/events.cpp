#include "shell/core/events.hpp"

#include <algorithm>
#include <utility>

namespace vantu::shell {

ListenerId PageListeners::listen(std::string_view window, std::string event) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  auto found = by_window_.find(window);
  if (found == by_window_.end())
    found = by_window_.emplace(std::string(window), std::vector<Entry>{}).first;
  found->second.push_back(Entry{id, std::move(event)});
  return id;
}

bool PageListeners::unlisten(std::string_view window, ListenerId id) {
  std::lock_guard lock(mutex_);
  auto found = by_window_.find(window);
  if (found == by_window_.end()) return false;
  const auto removed =
      std::erase_if(found->second, [id](const Entry& entry) { return entry.id == id; });
  if (found->second.empty()) by_window_.erase(found);
  return removed > 0;
}

std::vector<ListenerId> PageListeners::listeners(std::string_view window,
                                                 std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<ListenerId> ids;
  auto found = by_window_.find(window);
  if (found == by_window_.end()) return ids;
  for (const Entry& entry : found->second)
    if (entry.event == event) ids.push_back(entry.id);
  return ids;
}

std::vector<std::string> PageListeners::windows_listening(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, entries] : by_window_) {
    if (std::ranges::any_of(entries, [&](const Entry& entry) { return entry.event == event; }))
      labels.push_back(label);
  }
  return labels;
}

void PageListeners::clear_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  auto found = by_window_.find(window);
  if (found != by_window_.end()) by_window_.erase(found);
}

ListenerId NativeListeners::listen(std::string event, NativeListener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  entries_.push_back(Entry{id, std::move(event), std::move(listener)});
  return id;
}

bool NativeListeners::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; }) > 0;
}

std::vector<NativeListener> NativeListeners::listeners(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<NativeListener> found;
  for (const Entry& entry : entries_)
    if (entry.event == event) found.push_back(entry.listener);
  return found;
}

void NativeListeners::clear() {
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
}

}  // namespace vantu::shell
