#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

TEST(Ascii, ClassifiesOnlyAsciiLettersAndDigits) {
  // Each class's ends and the bytes just beside them, and bytes above 0x7F as a signed char.
  struct Case {
    char c;
    bool letter, digit;
  };
  const Case cases[] = {{'a', true, false},     {'z', true, false},    {'A', true, false},
                        {'Z', true, false},     {'0', false, true},    {'9', false, true},
                        {'`', false, false},    {'{', false, false},   {'@', false, false},
                        {'[', false, false},    {'/', false, false},   {':', false, false},
                        {'\0', false, false},   {'_', false, false},   {'\xC3', false, false},
                        {'\xE9', false, false}, {'\xB2', false, false}};
  for (const Case& one : cases) {
    EXPECT_EQ(is_ascii_letter(one.c), one.letter) << int(one.c);
    EXPECT_EQ(is_ascii_digit(one.c), one.digit) << int(one.c);
    EXPECT_EQ(is_ascii_alnum(one.c), one.letter || one.digit) << int(one.c);
  }
}

TEST(Ascii, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-Length: 7 AZaz@[`{"), "content-length: 7 azaz@[`{");
  // Bytes of other scripts stay as they are: "İ" and "É" in UTF-8, and a Latin-1 "É".
  EXPECT_EQ(ascii_lower("\xC4\xB0\xC3\x89\xC9"), "\xC4\xB0\xC3\x89\xC9");
}

TEST(Ascii, ComparesIgnoringAsciiCase) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Transfer-Encoding", "transfer-ENCODING"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("chunked", "chunke"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
}

TEST(Ascii, HexDigitValues) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}};
  for (auto [c, value] : cases)
    EXPECT_EQ(hex_digit_value(c), value) << c;
}

}  // namespace
}  // namespace vantu::base
