#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantu::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequence at the start of a non-empty `text`: a well-formed one with its value, or the
// ill-formed part that one U+FFFD stands for (the lead byte and the continuation bytes that
// still fitted, or the single byte when it leads nothing).
struct Sequence {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

Sequence sequence_at(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t needed = 0;
  char32_t value = 0;
  // The second byte's range excludes overlong forms, surrogates and values beyond U+10FFFF;
  // later continuation bytes are always 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (k >= text.size()) return {0, k, false};
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte < low || byte > high) return {0, k, false};
    value = (value << 6) | (byte & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {value, needed + 1, true};
}

// The length of the longest well-formed start of `bytes`; ASCII is skipped eight bytes at once.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint64_t word = 0;
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const Sequence sequence = sequence_at(bytes.substr(i));
    if (!sequence.valid) return i;
    i += sequence.length;
  }
  return i;
}

}  // namespace

Utf8Step next_utf8(std::string_view text) {
  if (text.empty()) return {};
  const Sequence sequence = sequence_at(text);
  if (!sequence.valid) return {};
  return {sequence.value, sequence.length};
}

bool is_valid_utf8(std::string_view text) {
  return valid_utf8_prefix(text) == text.size();
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::size_t i = valid_utf8_prefix(bytes);
  std::string text(bytes.substr(0, i));
  while (i < bytes.size()) {
    const Sequence sequence = sequence_at(bytes.substr(i));
    if (sequence.valid)
      text.append(bytes.substr(i, sequence.length));
    else
      text += kReplacement;
    i += sequence.length;
  }
  return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
    --size;
  return text.substr(0, size);
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    if (step.length == 0) {
      out.push_back(0x110000 + static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    } else {
      out.push_back(step.value);
      text.remove_prefix(step.length);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = next_utf8(text.substr(at));
    const std::size_t length = step.length == 0 ? 1 : step.length;
    if (step.length == 0 || !is_unicode_space(step.value)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  if (begin == text.size()) return {};
  return text.substr(begin, end - begin);
}

}  // namespace vantu::base
