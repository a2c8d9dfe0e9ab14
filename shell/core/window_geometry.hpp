#pragma once

// The saved size, position and state of windows, by window label, kept in one JSON file beside
// the settings store. Used on the event-loop thread only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::shell {

// Which properties are saved and restored; a set is any sum of these.
namespace window_state_flag {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
}  // namespace window_state_flag

struct WindowGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

using WindowGeometryMap = std::map<std::string, WindowGeometry, std::less<>>;

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// What to apply to a window being opened; an absent value is left as the window has it.
struct WindowRestore {
  std::optional<WindowSize> size;
  std::optional<WindowPosition> position;
  std::optional<bool> maximized;
  std::optional<bool> visible;
  std::optional<bool> decorated;
  std::optional<bool> fullscreen;

  bool operator==(const WindowRestore&) const = default;
};

// Text that is not a JSON object reads as no windows; an entry of the wrong shape is dropped.
WindowGeometryMap parse_window_states(std::string_view text);
std::string window_states_json(const WindowGeometryMap& states);

// `stored` with the properties of `flags` taken from `current`. Size and position are taken only
// while the window is neither maximized nor full screen, so that they stay the normal ones.
WindowGeometry updated_geometry(const WindowGeometry& stored, const WindowGeometry& current,
                                std::uint32_t flags);
// The properties of `flags`; a size is given only when both sides are above zero.
WindowRestore restore_values(const WindowGeometry& stored, std::uint32_t flags);

// True for the labels whose windows are tracked.
using WindowStateFilter = std::function<bool(std::string_view label)>;

class WindowGeometryStore {
 public:
  // Reads `file`; a missing, unreadable or malformed file reads as no windows. Without a filter
  // every window is tracked.
  WindowGeometryStore(std::filesystem::path file, std::uint32_t flags, WindowStateFilter filter);

  bool tracks(std::string_view label) const;
  // None for an untracked label or one without saved geometry.
  std::optional<WindowRestore> restore(std::string_view label) const;
  // Notes the window's current geometry; an untracked label is ignored.
  void record(std::string_view label, const WindowGeometry& current);
  // Replaces the file with every window known, those read from it included.
  std::expected<void, std::string> save() const;

  const WindowGeometryMap& states() const { return states_; }

 private:
  const std::filesystem::path file_;
  const std::uint32_t flags_;
  const WindowStateFilter filter_;
  WindowGeometryMap states_;
};

}  // namespace vantu::shell
