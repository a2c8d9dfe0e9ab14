#include "src/drivesync/sync_text.hpp"

#include <cstddef>

#include "sync/utf8_decode.hpp"

namespace vantu::app {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const sync::Utf8Step step = sync::next_utf8(text.substr(at));
    const std::size_t length = step.length == 0 ? 1 : step.length;
    if (step.length == 0 || !is_unicode_space(step.value)) {
      if (start == text.size()) start = at;
      end = at + length;
    }
    at += length;
  }
  if (start == text.size()) return {};
  return text.substr(start, end - start);
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const sync::Utf8Step step = sync::next_utf8(text.substr(at));
    if (step.length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out += text.substr(at, step.length);
    at += step.length;
  }
  return out;
}

}  // namespace vantu::app
