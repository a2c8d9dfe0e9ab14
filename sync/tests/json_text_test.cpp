#include "sync/json_text.hpp"

#include <gtest/gtest.h>

namespace vantu::sync {
namespace {

TEST(JsonTextTest, RefusesWhatTheLenientReaderAccepts) {
  struct Case {
    const char* text;
    const char* why;
  };
  for (auto [text, why] : std::initializer_list<Case>{
           {"\xEF\xBB\xBF{}", "byte-order mark"},
           {R"({"a":1,"a":2})", "duplicate key"},
           {R"({"a":{"b":1,"b":1}})", "nested duplicate key"},
           {"{\"a\":\"\xC3\"}", "invalid UTF-8"},
           {"{} x", "trailing text"},
           {"{", "truncated"},
           {"", "empty"},
       }) {
    auto parsed = parse_json_strict(text);
    EXPECT_FALSE(parsed.has_value()) << why;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << why;
    }
  }
}

TEST(JsonTextTest, KeepsOrderAndNestingOfValidDocuments) {
  auto parsed =
      parse_json_strict(" \t\r\n{\"z\":[1,{\"b\":true,\"a\":null}],\"a\":\"\xC3\xBC\"}\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->dump(), R"({"z":[1,{"b":true,"a":null}],"a":"ü"})");
  auto same_key_in_siblings = parse_json_strict(R"([{"a":1},{"a":2}])");
  ASSERT_TRUE(same_key_in_siblings.has_value());
}

TEST(JsonTextTest, PrettyFormUsesTwoSpacesAndNoFinalNewline) {
  Json value = {{"path", "a\\b \"q\"\n"},
                {"list", Json::array({"ü"})},
                {"empty", Json::object()},
                {"none", Json::array()}};
  EXPECT_EQ(pretty_json(value),
            "{\n  \"path\": \"a\\\\b \\\"q\\\"\\n\",\n  \"list\": [\n    \"ü\"\n  ],\n"
            "  \"empty\": {},\n  \"none\": []\n}");
}

}  // namespace
}  // namespace vantu::sync
