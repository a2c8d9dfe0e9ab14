#pragma once

// Items of the local folder that the sync cannot carry: symbolic links, FIFOs, sockets, devices.

#include <filesystem>
#include <optional>
#include <string>

namespace vantu::sync {

// What tells one such item from any later one at the same path: its kind, device, inode and
// status-change time, and a link's target. None for a regular file, a folder or a missing item.
std::optional<std::string> special_item_mark(const std::filesystem::path& path);

}  // namespace vantu::sync
