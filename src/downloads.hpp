#pragma once

// Where a download is saved: the folder, the name it asks for and a name that is still free.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/core/window.hpp"

namespace vantu::app {

// The XDG download folder, else the temporary folder.
std::filesystem::path download_folder();

// The suggested destination's file name, else the URL path's last non-empty segment decoded,
// else "download".
std::string download_name(const std::filesystem::path& suggested, std::string_view url);

// `name` in `folder` when free, else "{stem} ({n}){ext}" for the first free n up to 999; none
// when all are taken. A name longer than the file system takes loses the end of its stem, in
// whole characters, so that the extension and the number stay.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder,
                                                        const std::string& name);

// Names the file of a failed download in a notification, when notifications are on.
void notify_download_failed(const shell::AppHandle& app, const shell::DownloadFinished& finished);

}  // namespace vantu::app
