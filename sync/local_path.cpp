#include <fmt/format.h>

#include "base/relative_path.hpp"
#include "sync/local_entry.hpp"

namespace vantu::sync {

namespace {

// A segment that the file system would read as anything but a name inside its folder.
bool is_unsafe_segment(std::string_view segment) {
  return segment == "." || segment == ".." || segment.find('\0') != std::string_view::npos;
}

// A NUL byte would cut the message short wherever it is shown as C text.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> local_path(const std::filesystem::path& local_dir,
                                         std::string_view relative) {
  std::filesystem::path out = local_dir;
  std::string_view refused;
  const bool safe = base::for_each_segment(relative, [&](std::string_view segment) {
    if (is_unsafe_segment(segment)) {
      refused = segment;
      return false;
    }
    out /= segment;
    return true;
  });
  if (!safe) {
    return fail(fmt::format("unsafe path segment \"{}\" in {}", shown(refused), shown(relative)));
  }
  // No item is ever the folder itself: removing or replacing it would take everything in it.
  if (path_depth(relative) == 0)
    return fail(fmt::format("path \"{}\" names the local folder itself", relative));
  return out;
}

size_t path_depth(std::string_view relative) {
  size_t depth = 0;
  base::for_each_segment(relative, [&](std::string_view) {
    ++depth;
    return true;
  });
  return depth;
}

}  // namespace vantu::sync
