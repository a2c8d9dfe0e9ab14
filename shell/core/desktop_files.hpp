#pragma once

// Plain files of the desktop: the XDG base folders and whole-file reading and replacing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::shell {

// The XDG base folders of this process's environment (base/xdg_folders.hpp), or an error saying
// what could not be found.
std::expected<std::filesystem::path, std::string> xdg_config_home();
std::expected<std::filesystem::path, std::string> xdg_data_home();

// The whole file; none when it does not exist; an error text for any other failure.
std::expected<std::optional<std::string>, std::string> read_text_file(
    const std::filesystem::path& path);

// Writes a temporary file beside `path`, flushes it and renames it over `path`; the folder must
// exist. Errors are the bare "<strerror> (os error <n>)".
std::expected<void, std::string> replace_file_atomic(const std::filesystem::path& path,
                                                     std::string_view text);

// Creates the missing folders, writes a temporary file beside `path`, flushes it and renames it
// over `path`, so that a reader sees the old or the new content, never part of a file.
std::expected<void, std::string> write_text_file_atomic(const std::filesystem::path& path,
                                                        std::string_view text);

// The full path of the running program, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace vantu::shell
