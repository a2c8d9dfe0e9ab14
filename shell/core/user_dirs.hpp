#pragma once

// The user's folders as the XDG user-dirs file names them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantu::shell {

// The value of `key` (e.g. "XDG_DOWNLOAD_DIR") in a user-dirs.dirs text: "$HOME/…" or an
// absolute path in double quotes; none when absent or of another form.
std::optional<std::filesystem::path> user_dir_from_text(std::string_view text, std::string_view key,
                                                        const std::filesystem::path& home);

// The download folder from "$XDG_CONFIG_HOME/user-dirs.dirs" (or "~/.config/user-dirs.dirs"),
// "$HOME/Downloads" when that file names none; none when the folder does not exist.
std::optional<std::filesystem::path> xdg_download_dir();

}  // namespace vantu::shell
