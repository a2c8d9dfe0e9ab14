#include "shell/core/embedded_assets.hpp"

#include <brotli/decode.h>
#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"

namespace vantu::shell {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  auto it = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  const EmbeddedAsset* asset = find(path);
  if (!asset) return std::nullopt;
  std::string bytes(asset->size, '\0');
  std::size_t decoded = bytes.size();
  auto result = BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(),
                                        &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) return std::nullopt;
  return bytes;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types{{
      {"css", "text/css"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ts", "application/typescript"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = base::ascii_lower(name.substr(dot + 1));
    for (auto [known, type] : types)
      if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace vantu::shell
