#pragma once

// Names of the copies that keep the local side of a conflict, and how to recognise one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "sync/remote_entry.hpp"
#include "sync/result.hpp"

namespace vantu::sync {

// The relative path of the copy that keeps the local version of `path`, beside it:
// "{stem} (conflict {stamp}){ext}", the stamp the UTC time as "%Y-%m-%dT%H-%M-%SZ", split at the
// last "." of the last segment. When the local folder or `remote` already holds that name, the
// next free one of "{stem} (conflict {stamp} 2){ext}", " 3", ... is taken. A name that would not
// fit in 255 bytes has its stem shortened by whole characters, the extension kept. Fails when the
// name has no place inside the local folder or the folder cannot be checked.
Result<std::string> conflict_copy_name(std::string_view path,
                                       const std::filesystem::path& local_dir,
                                       const RemoteListing& remote);

// The same at the given time, in Unix milliseconds.
Result<std::string> conflict_copy_name(std::string_view path,
                                       const std::filesystem::path& local_dir,
                                       const RemoteListing& remote, uint64_t unix_ms);

// Whether `copy` is a name that conflict_copy_name gives for `path`, at any time and number.
bool is_conflict_copy_of(std::string_view path, std::string_view copy);

}  // namespace vantu::sync
