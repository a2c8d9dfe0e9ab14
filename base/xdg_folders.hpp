#pragma once

// The user's folders by the XDG base-directory rules, with one fallback for all: a variable that
// is unset, empty or relative is ignored and its default under HOME used; HOME itself must be an
// absolute path, else the look-up fails with the reason ("neither XDG_CONFIG_HOME nor HOME is set")
// for the caller to say what it was looking for.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::base {

using FolderResult = std::expected<std::filesystem::path, std::string>;

// From the values given (none for an unset variable), so tests need not change the environment.
FolderResult home_folder(std::optional<std::string_view> home);
// XDG_CONFIG_HOME, else "<HOME>/.config".
FolderResult xdg_config_home(std::optional<std::string_view> xdg_config_home,
                             std::optional<std::string_view> home);
// XDG_DATA_HOME, else "<HOME>/.local/share".
FolderResult xdg_data_home(std::optional<std::string_view> xdg_data_home,
                           std::optional<std::string_view> home);
// XDG_RUNTIME_DIR; none without a usable one, as the rules give it no default.
std::optional<std::filesystem::path> xdg_runtime_dir(std::optional<std::string_view> runtime_dir);

// The same from this process's environment, read afresh at every call.
FolderResult home_folder();
FolderResult xdg_config_home();
FolderResult xdg_data_home();
std::optional<std::filesystem::path> xdg_runtime_dir();

}  // namespace vantu::base
