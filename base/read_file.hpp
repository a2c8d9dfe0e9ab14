#pragma once

// Reading files whole, and filling a buffer from a descriptor.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vantu::base {

// Reads from `fd` until `buffer` is full or the file ends, after signals and short reads too;
// the bytes read, or the errno of the read that failed.
std::expected<std::size_t, int> read_full(int fd, std::span<char> buffer);

// The bytes of the file at `path`. No file there (ENOENT) is no value, so that each caller says
// what a missing file means to it; any other failure is the "(os error N)" text.
std::expected<std::optional<std::string>, std::string> read_whole_file(
    const std::filesystem::path& path);

}  // namespace vantu::base
