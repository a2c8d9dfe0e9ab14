#pragma once

// The count shown on the program's launcher icon (the taskbar of the desktop).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace vantu::shell {

struct LauncherBadge {
  virtual ~LauncherBadge() = default;
  // Shows `count` on the launcher icon; 0 hides the count.
  virtual std::expected<void, std::string> set_count(std::uint32_t count) = 0;
};

// "application://<app id>.desktop": how launchers name the program's desktop entry.
inline std::string launcher_app_uri(std::string_view app_id) {
  return "application://" + std::string(app_id) + ".desktop";
}

// The object path of the program's launcher entry; an object path allows only letters, digits
// and "_" in an element, so every other byte of the id becomes "_".
inline std::string launcher_entry_object_path(std::string_view app_id) {
  std::string path = "/com/canonical/unity/launcherentry/";
  for (char c : app_id)
    path += base::is_ascii_alnum(c) ? c : '_';
  return path;
}

}  // namespace vantu::shell
