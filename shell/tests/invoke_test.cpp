/*
 * Tests how invoked commands read their arguments and send their answer. required_arg and
 * optional_arg read one key from a request's JSON args and convert it to the asked C++ type. On
 * failure they return an error naming the key, the command and the JSON kind that was found.
 * Responder wraps a sink, and its copies share one answer state. Exactly one response reaches the
 * sink: the first resolve or reject, or a rejection once every copy is gone unanswered. A second
 * answer is fatal.
 */
#include "shell/core/invoke.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantu::shell {
namespace {

// Every request is for set_badge, which is why each expected error below names that command.
InvokeRequest call(std::string_view args_text) {
  InvokeRequest request;
  request.command = "set_badge";
  request.args = Json::parse(args_text);
  return request;
}

TEST(InvokeArgs, UnsignedThirtyTwoBit) {
  struct Case {
    const char* args;
    std::expected<std::uint32_t, std::string> expected;
  };
  const std::string prefix = "invalid args `count` for command `set_badge`: ";
  // The bounds 0 and 4294967295 pass, and one past either end is an "invalid value". Any
  // floating-point number is an "invalid type", even an integral one like 3.0. Args that are not
  // an object, such as [7] or null, are reported as a missing key.
  const std::vector<Case> cases = {
      {R"({"count":0})", 0},
      {R"({"count":4294967295})", 4294967295u},
      {R"({"count":-1})", std::unexpected(prefix + "invalid value: integer `-1`, expected u32")},
      {R"({"count":4294967296})",
       std::unexpected(prefix + "invalid value: integer `4294967296`, expected u32")},
      {R"({"count":3.5})",
       std::unexpected(prefix + "invalid type: floating point `3.5`, expected u32")},
      {R"({"count":3.0})",
       std::unexpected(prefix + "invalid type: floating point `3.0`, expected u32")},
      {R"({"count":"3"})", std::unexpected(prefix + "invalid type: string \"3\", expected u32")},
      {R"({"count":null})", std::unexpected(prefix + "invalid type: null, expected u32")},
      {R"({"count":true})", std::unexpected(prefix + "invalid type: boolean `true`, expected u32")},
      {R"({"count":[1]})", std::unexpected(prefix + "invalid type: sequence, expected u32")},
      {R"({"count":{}})", std::unexpected(prefix + "invalid type: map, expected u32")},
      {R"({})", std::unexpected(prefix + "command set_badge missing required key count")},
      {R"([7])", std::unexpected(prefix + "command set_badge missing required key count")},
      {R"(null)", std::unexpected(prefix + "command set_badge missing required key count")},
  };
  for (const Case& one : cases) {
    // Streaming the input text into the check makes a failing case say which input it was.
    EXPECT_EQ(required_arg<std::uint32_t>(call(one.args), "count"), one.expected) << one.args;
  }
}

TEST(InvokeArgs, OtherTypes) {
  const auto request =
      call(R"({"title":"Hi","flag":false,"limit":18446744073709551615,"excludes":["a","b"],)"
           R"("bad":["a",3],"quote":"say \"x\"","n":null})");
  EXPECT_EQ(required_arg<std::string>(request, "title"), "Hi");
  EXPECT_EQ(required_arg<bool>(request, "flag"), false);
  // 18446744073709551615 is the largest uint64 value, and it must come through without losing
  // precision.
  EXPECT_EQ(required_arg<std::uint64_t>(request, "limit"), 18446744073709551615u);
  EXPECT_EQ(required_arg<StringList>(request, "excludes"), (StringList{"a", "b"}));

  EXPECT_EQ(required_arg<std::string>(request, "flag").error(),
            "invalid args `flag` for command `set_badge`: invalid type: boolean `false`, "
            "expected a string");
  EXPECT_EQ(required_arg<bool>(request, "title").error(),
            "invalid args `title` for command `set_badge`: invalid type: string \"Hi\", "
            "expected a boolean");
  // The found string appears in the message JSON-escaped, so its quotes gain backslashes.
  EXPECT_EQ(required_arg<bool>(request, "quote").error(),
            "invalid args `quote` for command `set_badge`: invalid type: string "
            "\"say \\\"x\\\"\", expected a boolean");
  // A StringList fails on its first non-string element and reports that element, here the integer
  // 3, rather than the whole array.
  EXPECT_EQ(required_arg<StringList>(request, "bad").error(),
            "invalid args `bad` for command `set_badge`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_EQ(required_arg<StringList>(request, "title").error(),
            "invalid args `title` for command `set_badge`: invalid type: string \"Hi\", "
            "expected a sequence");
  EXPECT_EQ(required_arg<std::string>(request, "n").error(),
            "invalid args `n` for command `set_badge`: invalid type: null, expected a string");
}

// For optional_arg, null and an absent key both give an empty optional. A present value of the
// wrong type is still an error. Non-object args count as absent here, while required_arg reports
// them as a missing key.
TEST(InvokeArgs, OptionalArguments) {
  const auto request = call(R"({"body":"text","empty":null,"closeToTray":"yes"})");
  EXPECT_EQ(optional_arg<std::string>(request, "body").value(), std::optional<std::string>("text"));
  EXPECT_EQ(optional_arg<std::string>(request, "empty").value(), std::optional<std::string>());
  EXPECT_EQ(optional_arg<std::string>(request, "absent").value(), std::optional<std::string>());
  EXPECT_EQ(optional_arg<bool>(request, "closeToTray").error(),
            "invalid args `closeToTray` for command `set_badge`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_EQ(optional_arg<std::uint32_t>(call("[1]"), "count").value(),
            std::optional<std::uint32_t>());
  EXPECT_EQ(optional_arg<std::uint64_t>(call(R"({"limit":-5})"), "limit").error(),
            "invalid args `limit` for command `set_badge`: invalid value: integer `-5`, "
            "expected u64");
}

// Collects every response the sink receives so a test can count them. The sink captures this, so
// an Answers object must outlive every responder built from it.
struct Answers {
  std::vector<InvokeResponse> got;
  Responder::Sink sink() {
    return [this](InvokeResponse response) { got.push_back(std::move(response)); };
  }
};

TEST(Responder, AnswersOnceThroughAnyCopy) {
  Answers answers;
  {
    Responder responder("desktop_ping", answers.sink());
    Responder copy = responder;
    EXPECT_FALSE(responder.answered());
    // The copy is answered on another thread, and the original then reports answered, so the
    // answer state is shared between copies rather than held per copy.
    std::thread([copy] { copy.resolve(Json{{"version", "0.1.0"}}); }).join();
    EXPECT_TRUE(responder.answered());
  }
  // Destroying the copies after the answer adds no rejection, so the sink has seen exactly one
  // response.
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], (InvokeResponse{true, Json{{"version", "0.1.0"}}}));
}

TEST(Responder, DroppedWithoutAnswerRejects) {
  Answers answers;
  {
    Responder responder("probe_server", answers.sink());
    Responder copy = responder;
  }
  // Two copies dropped unanswered still produce a single rejection, not one per copy.
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0],
            (InvokeResponse{false, Json("Command probe_server ended without an answer")}));
}

TEST(ResponderDeathTest, SecondAnswerIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Resolve then reject on the same responder goes through fatal, whose report names the command.
  EXPECT_DEATH(
      {
        Responder responder("notify", [](InvokeResponse) {});
        responder.resolve(nullptr);
        responder.reject("late");
      },
      "panicked at .*invoke_test\\.cpp:[0-9]+:[0-9]+:\ncommand notify answered twice");
}

}  // namespace
}  // namespace vantu::shell
