#pragma once

// UTF-8 read by scalar value, for names and settings texts that may not be well-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantu::sync {

// The scalar value of the UTF-8 sequence that starts `text` and its length in bytes; the length
// is 0 when the bytes there are not well-formed UTF-8 (cut short, overlong, a surrogate, beyond
// U+10FFFF).
struct Utf8Step {
  char32_t value = 0;
  size_t length = 0;
};
Utf8Step next_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end; bytes that are not well-formed UTF-8 count as
// text, never as white space.
std::string_view trim_unicode_space(std::string_view text);

// The scalar values of `text`; a byte that begins no well-formed sequence becomes 0x110000 plus
// the byte, so distinct bytes stay distinct and count as one character each.
std::u32string decode_utf8(std::string_view text);

}  // namespace vantu::sync
