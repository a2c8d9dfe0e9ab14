#include "base/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vantu::base {
namespace {

TEST(PercentDecode, KeepsMalformedEscapes) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},          {"a+b c", "a+b c"},
      {"%41%62", "Ab"},  {"%zz%41", "%zzA"},
      {"%", "%"},        {"%4", "%4"},
      {"a%2", "a%2"},    {"%4g", "%4g"},
      {"%%41", "%A"},    {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%2F%5c", "/\\"}, {"%00x", std::string("\0x", 2)},
      {"%FF", "\xFF"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(PercentDecode, AsTextReplacesWhatIsNotUtf8) {
  const std::pair<const char*, std::string> cases[] = {
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%E2%82%41",
       "\xEF\xBF\xBD"
       "A"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},  // undecoded bytes are read as UTF-8 too
      {"%zz", "%zz"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(percent_decode_utf8(input), expected) << input;
}

}  // namespace
}  // namespace vantu::base
