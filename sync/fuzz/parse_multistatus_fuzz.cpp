#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "sync/remote_listing.hpp"

namespace {

using vantu::sync::RemoteEntry;

// What every accepted entry must satisfy, whatever the server sent.
bool sound(const RemoteEntry& entry, std::string_view folder) {
  if (entry.path.empty() || entry.path == folder) return false;
  if (!vantu::base::is_valid_utf8(entry.path)) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = entry.path.find('/', start);
    const std::string_view segment = std::string_view(entry.path).substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return entry.etag.empty() || (entry.etag.front() != '"' && entry.etag.back() != '"');
}

}  // namespace

// The first byte picks the remote folder and the folder listed; the rest is the answer body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> base =
      (data[0] & 1) != 0 ? std::vector<std::string>{"Docs"} : std::vector<std::string>{};
  const std::string_view folder = (data[0] & 2) != 0 ? "a" : "";
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto parsed = vantu::sync::parse_multistatus(body, base, folder);
  if (!parsed) return 0;
  for (const RemoteEntry& entry : parsed->entries) {
    if (!sound(entry, folder)) __builtin_trap();
  }
  return 0;
}
