#include "shell/core/url_percent.hpp"

#include <array>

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

}  // namespace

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

}  // namespace vantu::shell
