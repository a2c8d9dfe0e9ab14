#include "base/percent.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace vantu::base {

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string percent_decode_utf8(std::string_view text) {
  std::string bytes = percent_decode(text);
  if (is_valid_utf8(bytes)) return bytes;
  return replace_invalid_utf8(bytes);
}

}  // namespace vantu::base
