#include <gtest/gtest.h>

#include "config/semver.hpp"

namespace vantu::config {
namespace {

TEST(ParseSemver, ReadsEveryPart) {
  struct Case {
    const char* text;
    SemanticVersion version;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1.x-y", {1, 0, 0, "alpha.1.x-y", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+build.007", {1, 0, 0, "", "build.007"}},
      {"1.0.0-rc.1+build-1-2", {1, 0, 0, "rc.1", "build-1-2"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.version) << c.text;
  }
}

TEST(ParseSemver, RefusesMalformedTexts) {
  const char* cases[] = {
      "",          "1",          "1.0",
      "1.0.0.0",   "01.0.0",     "1.00.0",
      "1.0.00",    "v1.0.0",     "1.0.0-",
      "1.0.0+",    "1.0.0-a..b", "1.0.0-01",
      "1.0.0-a_b", "1.0.0+a+b",  "1.0.x",
      " 1.0.0",    "1.0.0 ",     "-1.0.0",
      "1..0",      "1.0.0-é",    "18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    auto parsed = parse_semver(text);
    EXPECT_FALSE(parsed) << '"' << text << '"';
    if (!parsed) {
      EXPECT_TRUE(parsed.error().starts_with("invalid version ")) << parsed.error();
    }
  }
}

}  // namespace
}  // namespace vantu::config
