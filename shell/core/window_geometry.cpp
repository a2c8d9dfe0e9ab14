#include "shell/core/window_geometry.hpp"

#include <limits>

#include "base/json.hpp"
#include "shell/core/desktop_files.hpp"

namespace vantu::shell {
namespace {

using base::Json;

bool read_unsigned(const Json& entry, const char* key, std::uint32_t& out) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_number_unsigned()) return false;
  auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool read_signed(const Json& entry, const char* key, std::int32_t& out) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    out = static_cast<std::int32_t>(value);
    return true;
  }
  auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

bool read_flag(const Json& entry, const char* key, bool& out) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<WindowGeometry> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowGeometry geometry;
  bool valid = read_unsigned(entry, "width", geometry.width) &&
               read_unsigned(entry, "height", geometry.height) &&
               read_signed(entry, "x", geometry.x) && read_signed(entry, "y", geometry.y) &&
               read_flag(entry, "maximized", geometry.maximized) &&
               read_flag(entry, "visible", geometry.visible) &&
               read_flag(entry, "decorated", geometry.decorated) &&
               read_flag(entry, "fullscreen", geometry.fullscreen);
  if (!valid) return std::nullopt;
  return geometry;
}

}  // namespace

WindowGeometryMap parse_window_states(std::string_view text) {
  WindowGeometryMap states;
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    if (auto geometry = read_entry(entry)) states.insert_or_assign(label, *geometry);
  }
  return states;
}

std::string window_states_json(const WindowGeometryMap& states) {
  Json document = Json::object();
  for (const auto& [label, geometry] : states) {
    document[label] = Json{{"width", geometry.width},
                           {"height", geometry.height},
                           {"x", geometry.x},
                           {"y", geometry.y},
                           {"maximized", geometry.maximized},
                           {"visible", geometry.visible},
                           {"decorated", geometry.decorated},
                           {"fullscreen", geometry.fullscreen}};
  }
  // Labels are the program's own texts; replacement keeps a stray byte from failing the save.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

WindowGeometry updated_geometry(const WindowGeometry& stored, const WindowGeometry& current,
                                std::uint32_t flags) {
  namespace flag = window_state_flag;
  WindowGeometry out = stored;
  bool normal = !current.maximized && !current.fullscreen;
  if ((flags & flag::size) && normal) {
    out.width = current.width;
    out.height = current.height;
  }
  if ((flags & flag::position) && normal) {
    out.x = current.x;
    out.y = current.y;
  }
  if (flags & flag::maximized) out.maximized = current.maximized;
  if (flags & flag::visible) out.visible = current.visible;
  if (flags & flag::decorations) out.decorated = current.decorated;
  if (flags & flag::fullscreen) out.fullscreen = current.fullscreen;
  return out;
}

WindowRestore restore_values(const WindowGeometry& stored, std::uint32_t flags) {
  namespace flag = window_state_flag;
  WindowRestore out;
  if ((flags & flag::size) && stored.width > 0 && stored.height > 0)
    out.size = WindowSize{stored.width, stored.height};
  if (flags & flag::position) out.position = WindowPosition{stored.x, stored.y};
  if (flags & flag::maximized) out.maximized = stored.maximized;
  if (flags & flag::visible) out.visible = stored.visible;
  if (flags & flag::decorations) out.decorated = stored.decorated;
  if (flags & flag::fullscreen) out.fullscreen = stored.fullscreen;
  return out;
}

WindowGeometryStore::WindowGeometryStore(std::filesystem::path file, std::uint32_t flags,
                                         WindowStateFilter filter)
    : file_(std::move(file)), flags_(flags), filter_(std::move(filter)) {
  auto text = read_text_file(file_);
  if (text && text->has_value()) states_ = parse_window_states(**text);
}

bool WindowGeometryStore::tracks(std::string_view label) const {
  return !filter_ || filter_(label);
}

std::optional<WindowRestore> WindowGeometryStore::restore(std::string_view label) const {
  if (!tracks(label)) return std::nullopt;
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return restore_values(it->second, flags_);
}

void WindowGeometryStore::record(std::string_view label, const WindowGeometry& current) {
  if (!tracks(label)) return;
  auto it = states_.find(label);
  if (it == states_.end()) it = states_.emplace(std::string(label), WindowGeometry{}).first;
  it->second = updated_geometry(it->second, current, flags_);
}

std::expected<void, std::string> WindowGeometryStore::save() const {
  return write_text_file_atomic(file_, window_states_json(states_));
}

}  // namespace vantu::shell
