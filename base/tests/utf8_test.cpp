#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantu::base {
namespace {

const std::string r = "\xEF\xBF\xBD";

TEST(Utf8, MaximalSubpartsBecomeOneReplacementEach) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", r},
      {"\xBF\x80", r + r},
      {"\xC0\xAF", r + r},  // overlong lead byte
      {"\xC1\xBF", r + r},
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xF0\x80\x80\xAF", r + r + r + r},  // overlong four-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xED\xBF\xBF", r + r + r},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},     // U+D7FF, just below the surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF5\x80", r + r},
      {"\xFF\xFE", r + r},
      {"\xC2", r},
      {"\xE2\x82", r},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98"
       "A",
       r + "A"},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"\xC3"
       "A\xC3",
       r + "A" + r},
      // Past the eight-byte ASCII stride, and a sequence straddling its end.
      {"abcdefgh\xC3\xBCijklmno\xE2\x82", "abcdefgh\xC3\xBCijklmno" + r},
      {"abcdefg\xE2\x82\xAC", "abcdefg\xE2\x82\xAC"},
      // The example of the Unicode Standard, table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(replace_invalid_utf8(bytes), expected) << testing::PrintToString(bytes);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == expected) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, StepsReadTheScalarValueOrNothing) {
  struct Case {
    std::string text;
    char32_t value;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"A!", U'A', 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBF\xBDx", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xED\xA0\x80", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xE2\x82"
       "A",
       0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Step step = next_utf8(c.text);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(step.value, c.value) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, PrefixesNeverEndInsideASequence) {
  struct Case {
    std::string text;
    std::size_t size;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 0, ""},
      {"a\xE2\x82\xAC", 3, "a"},
      {"a\xE2\x82\xAC", 2, "a"},
      {"a\xE2\x82\xAC", 1, "a"},
      {"a\xE2\x82\xAC"
       "b",
       4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", 3, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8_prefix(c.text, c.size), c.expected) << testing::PrintToString(c.text) << c.size;
}

TEST(Utf8, DecodingKeepsEveryBadByteApart) {
  EXPECT_EQ(decode_utf8("a\xC3\xBC\xE2\x82\xAC"), (std::u32string{U'a', 0xFC, 0x20AC}));
  EXPECT_EQ(decode_utf8("\xE2\x82\xFF"),
            (std::u32string{0x110000 + 0xE2, 0x110000 + 0x82, 0x110000 + 0xFF}));
}

TEST(Utf8, TrimsUnicodeSpaceButNeverBadBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},  // no-break, ideographic, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero width space is not white space
      {" \xA0 ", "\xA0"},                          // a lone byte is text
      {"\xC2 ", "\xC2"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(trim_unicode_space(text), expected) << testing::PrintToString(text);
}

}  // namespace
}  // namespace vantu::base
