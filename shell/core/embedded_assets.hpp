#pragma once

// The page files built into the program, each kept as one Brotli stream and unpacked whole on
// each request. The tables are written by the build tool embed_assets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantu::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/" and the file's path relative to the embedded folder
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // unpacked
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;  // sorted by path, byte order

  // The entry whose path equals `path` byte for byte, or none.
  const EmbeddedAsset* find(std::string_view path) const;
  // The entry's bytes unpacked into a new buffer; none for an unknown path, and none when the
  // stored stream does not unpack to exactly its recorded size.
  std::optional<std::string> get(std::string_view path) const;
};

// The Content-Type a page file is served with, by its extension (any letter case).
std::string_view mime_type_for(std::string_view path);

}  // namespace vantu::shell
