#pragma once

// The local folder of a set-up, made ready before anything is stored or synced.

#include <expected>
#include <filesystem>
#include <string>

namespace vantu::app {

// Creates the folder with its parents when missing; it must then be a directory this user can
// write to. Every error names the folder.
std::expected<void, std::string> prepare_local_folder(const std::filesystem::path& folder);

}  // namespace vantu::app
