#pragma once

// Whole-file reads, atomic writes, temporary names and the texts of file-system errors.

#include <filesystem>
#include <string>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync {

// "/home/u/Drive/.vantu-sync: Permission denied (os error 13)": an error about one item, naming it.
std::string path_error_text(const std::filesystem::path& path, int error_number);

Result<std::string> read_file(const std::filesystem::path& path);

// Writes `text` to a temporary file beside `path` (named as temporary_sibling names them, so a pass
// cleans it up when it is left over), flushes it and renames it over `path`, so a reader sees
// either the old or the new content, never part of a file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// A temporary name in the folder of `target`: ".vantu-tmp-<pid>-<n>", short whatever the target's
// name, and not taken by anything there when chosen.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Whether a file name has the form temporary_sibling gives. Such items are the client's own: they
// are never synced, and ones left by an earlier process are removed.
bool is_temporary_name(std::string_view name);
// The same for the last segment of a relative path.
bool is_temporary_path(std::string_view path);

}  // namespace vantu::sync
