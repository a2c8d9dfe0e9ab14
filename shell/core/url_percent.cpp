#include "shell/core/url_percent.hpp"

#include <array>

#include "shell/core/url.hpp"

namespace vantu::shell {

namespace {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_set(std::string_view extra, const ByteSet* base) {
  ByteSet set{};
  if (base) {
    set = *base;
  } else {
    for (int c = 0; c < 256; ++c)
      set[c] = c < 0x20 || c > 0x7E;
  }
  for (char c : extra)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet c0_control_set = make_set("", nullptr);
constexpr ByteSet fragment_set = make_set(" \"<>`", &c0_control_set);
constexpr ByteSet query_set = make_set(" \"#<>", &c0_control_set);
constexpr ByteSet special_query_set = make_set("'", &query_set);
constexpr ByteSet path_set = make_set("?^`{}", &query_set);
constexpr ByteSet userinfo_set = make_set("/:;=@[\\]|", &path_set);

const ByteSet& byte_set(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return c0_control_set;
    case EncodeSet::fragment:
      return fragment_set;
    case EncodeSet::query:
      return query_set;
    case EncodeSet::special_query:
      return special_query_set;
    case EncodeSet::path:
      return path_set;
    case EncodeSet::userinfo:
      return userinfo_set;
  }
  return c0_control_set;
}

constexpr char hex_digits[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed; bad is then
// the length of the maximal subpart to replace.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size() || byte(i + k) < low || byte(i + k) > high) {
      bad = k;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!byte_set(set)[c]) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(hex_digits[c >> 4]);
  out.push_back(hex_digits[c & 0xF]);
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text)
    append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t bad = 0;
    std::size_t length = utf8_sequence(text, i, bad);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace vantu::shell
