#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace vantu::base {
namespace {

TEST(CompactJson, OneLineInKeyOrderWithInvalidUtf8Replaced) {
  Json value = {{"z", 1}, {"a", {true, nullptr, 1.5}}, {"text", "tab\t\"q\" \u00e9"}};
  EXPECT_EQ(compact_json(value),
            "{\"z\":1,\"a\":[true,null,1.5],\"text\":\"tab\\t\\\"q\\\" \u00e9\"}");
  // A lone continuation byte and a cut-off sequence: each becomes U+FFFD, nothing is thrown.
  EXPECT_EQ(compact_json(Json("a\x80"
                              "b\xE2\x82")),
            "\"a\uFFFDb\uFFFD\"");
}

TEST(DescribeJsonValue, NamesTheTypeAndTheValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"3.5", "floating point `3.5`"},
      {"3.0", "floating point `3.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {"1e-7", "floating point `1e-07`"},
      {R"("Hi \"there\"\n")", R"(string "Hi \"there\"\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (auto [text, description] : cases)
    EXPECT_EQ(describe_json_value(Json::parse(text)), description) << text;
}

TEST(DescribeJsonValue, ValuesBuiltInCode) {
  EXPECT_EQ(describe_json_value(Json(std::nan(""))), "floating point `nan`");
  EXPECT_EQ(describe_json_value(Json(-std::numeric_limits<double>::infinity())),
            "floating point `-inf`");
  EXPECT_EQ(describe_json_value(Json(std::string("a\xFF"))), "string \"a\xEF\xBF\xBD\"");
  EXPECT_EQ(describe_json_value(Json::binary({1, 2})), "byte array");
}

}  // namespace
}  // namespace vantu::base
