#include <gtest/gtest.h>

#include <string>

#include "shell/core/url.hpp"

namespace vantu::shell {
namespace {

struct HostCase {
  std::string input;
  // The serialised host name, or the part of the error text when the host must be refused.
  std::string expected;
  bool refused = false;
};

TEST(UrlHost, DomainsGoToAsciiAsTheUrlStandardSays) {
  const std::string long_label(70, 'a');
  std::string long_unicode_label;
  for (int i = 0; i < 70; ++i)
    long_unicode_label += "\xC3\xBC";
  const HostCase cases[] = {
      // Symbols IDNA2008 bans and UTS 46 keeps.
      {"\xE2\x99\xA5.net", "xn--g6h.net"},
      {"\xE2\x98\x95", "xn--53h"},
      {"%C2%A1", "xn--7a"},
      // No hyphen rules.
      {"a\xE2\x80\xA0--", "xn--a---kp0a"},
      {"-\xE2\x80\xA0", "xn----xhn"},
      {"ab--c.\xC3\xBC", "ab--c.xn--tda"},
      // No DNS lengths: long and empty labels pass.
      {long_label + ".\xC3\xBC", long_label + ".xn--tda"},
      {"a." + long_unicode_label, "a.xn--tda" + std::string(69, 'a')},
      {"a..\xC3\xBC", "a..xn--tda"},
      // Capital sharp s maps to the small one, which nontransitional processing keeps.
      {"\xE1\xBA\x9E", "xn--zca"},
      {"Stra\xC3\x9F"
       "e.de",
       "xn--strae-oqa.de"},
      // An all-ASCII name is only lowercased, whether its "xn--" labels decode or not.
      {"XN--ZCA.example", "xn--zca.example"},
      {"xn--a", "xn--a"},
      {"xn--a.example", "xn--a.example"},
      {"xn--1ug.example", "xn--1ug.example"},
      {"xn--zn7c.com", "xn--zn7c.com"},
      {"a.b.c.xn--pokxncvks", "a.b.c.xn--pokxncvks"},
      {"10.0.0.XN--pokxncvks", "10.0.0.xn--pokxncvks"},
      {"xn--", "xn--"},
      {"Xn--", "xn--"},
      {"xn--ls8h", "xn--ls8h"},
      {"xn--xn---3ra", "xn--xn---3ra"},
      {"xn--tda.xn--", "xn--tda.xn--"},
      {"xn--zca.xn--a.", "xn--zca.xn--a."},
      {"xn--a-.xn---b", "xn--a-.xn---b"},
      // Still no forbidden characters, and still no number in the last label.
      {"xn--a%25", "invalid domain character", true},
      {"xn--a.0x7f", "invalid IPv4", true},
      // With a non-ASCII code point anywhere, every label is decoded and checked.
      {"xn--a.\xC3\x9F", "invalid xn-- label", true},
      {"xn--zn7c.\xC3\xBC", "invalid", true},
      {"xn--xn---3ra.\xC3\xBC", "label decodes to xn--", true},
      // Right-to-left labels follow the bidi rule across the whole name.
      {"a.\xD7\x90", "a.xn--4db"},
      {"\xD7\x90\xD7\x91", "xn--4dbc"},
      {"1.\xD7\x90", "mixed text directions", true},
      {"ab.\xD7\x90"
       "a",
       "mixed text directions", true},
      // A zero-width joiner is allowed after a virama only.
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", "xn--11b2ezcw70k"},
      {"a\xE2\x80\x8D"
       "b",
       "joiner outside its context", true},
      {"\xEF\xBF\xBD.com", "disallowed character", true},
  };
  for (const auto& c : cases) {
    auto url = parse_url("http://" + c.input + "/");
    if (c.refused) {
      ASSERT_FALSE(url) << c.input << " parsed as " << hostname(*url);
      EXPECT_NE(url.error().find(c.expected), std::string::npos)
          << c.input << ": " << url.error() << ", expected " << c.expected;
    } else {
      ASSERT_TRUE(url) << c.input << ": " << url.error();
      EXPECT_EQ(hostname(*url), c.expected) << c.input;
    }
  }
}

}  // namespace
}  // namespace vantu::shell
