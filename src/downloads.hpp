#pragma once

// Where a download is saved: the folder, the name it asks for and a name that is still free.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::app {

// The XDG download folder, else the temporary folder.
std::filesystem::path download_folder();

// The suggested destination's file name, else the URL path's last non-empty segment decoded,
// else "download".
std::string download_name(const std::filesystem::path& suggested, std::string_view url);

// `name` in `folder` when free, else "{stem} ({n}){ext}" for the first free n up to 999; none
// when all are taken.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder,
                                                        const std::string& name);

}  // namespace vantu::app
