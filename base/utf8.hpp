#pragma once

// Reading UTF-8: checking it, stepping through it, and replacing what is not well-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantu::base {

// The scalar value of the UTF-8 sequence that starts `text` and its length in bytes; the length
// is 0 when the bytes there are not well-formed UTF-8 (cut short, overlong, a surrogate, beyond
// U+10FFFF) and when `text` is empty.
struct Utf8Step {
  char32_t value = 0;
  std::size_t length = 0;
};
Utf8Step next_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 with each ill-formed sequence replaced by one U+FFFD per maximal subpart: the
// longest start of a well-formed sequence found there, or else the single byte.
std::string replace_invalid_utf8(std::string_view bytes);

// The longest start of `text` of at most `size` bytes that ends between two UTF-8 sequences
// (before a byte that is not a continuation byte, or at the end).
std::string_view utf8_prefix(std::string_view text, std::size_t size);

// The scalar values of `text`; a byte that begins no well-formed sequence becomes 0x110000 plus
// the byte, so distinct bytes stay distinct and count as one character each.
std::u32string decode_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end; bytes that are not well-formed UTF-8 count as
// text, never as white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vantu::base
