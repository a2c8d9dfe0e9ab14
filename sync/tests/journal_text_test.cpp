#include "sync/journal_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync/json_text.hpp"
#include "sync/tests/journal_document.hpp"

namespace vantu::sync {
namespace {

TEST(JournalText, IsThePrettyJsonOfTheJournalForAnyText) {
  const std::vector<std::string> texts{
      "plain",
      "",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x08\t\n\x0C\r\x1F and nul ") + '\0',
      "del \x7F",
      "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
      "lone continuation \x80",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "beyond U+10FFFF \xF4\x90\x80\x80",
      "cut short \xE4\xB8",
      "\xFF",
  };
  Journal journal;
  uint64_t n = 0;
  for (const auto& text : texts) {
    ++n;
    journal["p/" + text] = {EntryKind::File, text, n, UINT64_MAX - n};
    journal["d/" + text] = {EntryKind::Dir, "", 0, 0};
    journal["h/" + text] = {EntryKind::File, "listed " + text, n, n, text};
  }
  for (const auto& [path, entry] : journal) {
    SCOPED_TRACE(path);
    const Journal one{{path, entry}};
    EXPECT_EQ(journal_text(one), pretty_json(journal_document(one)));
  }
  EXPECT_EQ(journal_text(journal), pretty_json(journal_document(journal)));
  EXPECT_EQ(journal_text({}), "{}");
}

TEST(JournalText, ReadsBackWhatItWrites) {
  Journal journal;
  for (int d = 0; d < 30; ++d) {
    journal["folder " + std::to_string(d)] = {EntryKind::Dir, "", 0, 0};
    for (int f = 0; f < 30; ++f)
      journal["folder " + std::to_string(d) + "/\xC3\xA9 \"" + std::to_string(f) + "\"\t"] = {
          EntryKind::File, "W/\"" + std::to_string(d * f) + "\"", uint64_t(f) << 40,
          UINT64_MAX - uint64_t(d),
          f % 3 == 0 ? std::string(64, static_cast<char>('a' + d % 6)) : ""};
  }
  EXPECT_EQ(parse_journal(journal_text(journal)), journal);
}

// What a reader that never holds the whole document could get wrong: values of unknown fields
// at any depth, and keys repeated away from where they are first seen.
TEST(JournalText, ReaderKeepsTheShapeRulesAtEveryDepth) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Journal> expected;
  };
  const Journal a_file{{"a", {EntryKind::File, "e", 1, 2}}};
  const std::vector<Case> cases{
      {"known names inside unknown values are ignored",
       R"({"a": {"x": {"type": "dir", "size": [9, {"etag": "z"}]}, "type": "file", "etag": "e",
           "y": [[{"localMtime": 5}], []], "size": 1, "localMtime": 2, "z": {}}})",
       a_file},
      {"kind object in the array form", R"({"d": [{"dir": null}]})",
       Journal{{"d", {EntryKind::Dir, "", 0, 0}}}},
      {"minus zero reads as zero",
       R"({"a": ["file", "e", -0, 2], "b": {"type": "dir", "size": -0}})",
       Journal{{"a", {EntryKind::File, "e", 0, 2}}, {"b", {EntryKind::Dir, "", 0, 0}}}},
      {"paths out of order", R"({"b": ["dir"], "a": ["file", "e", 1, 2]})",
       Journal{{"a", {EntryKind::File, "e", 1, 2}}, {"b", {EntryKind::Dir, "", 0, 0}}}},
      {"path repeated after others", R"({"b": ["dir"], "c": ["dir"], "b": ["dir"]})", std::nullopt},
      {"path repeated out of order", R"({"c": ["dir"], "a": ["dir"], "c": ["dir"]})", std::nullopt},
      {"unknown key repeated", R"({"a": {"type": "file", "x": 1, "x": 1}})", std::nullopt},
      {"key repeated deep in an unknown value",
       R"({"a": {"type": "file", "x": [{"k": 1}, {"k": 2, "m": {"k": 1, "k": 1}}]}})",
       std::nullopt},
      {"kind object key repeated", R"({"a": {"type": {"dir": null, "dir": null}}})", std::nullopt},
      {"kind object holding a container", R"({"a": {"type": {"dir": {}}}})", std::nullopt},
      {"empty kind object", R"({"a": {"type": {}}})", std::nullopt},
      {"container for a known field", R"({"a": {"type": "file", "etag": ["e"]}})", std::nullopt},
      {"container in the array form", R"({"a": ["file", "e", [1]]})", std::nullopt},
      {"kind as an array", R"({"a": {"type": ["file"]}})", std::nullopt},
      {"fraction zero", R"({"a": {"type": "file", "localMtime": 0.0}})", std::nullopt},
      {"boolean for a number", R"({"a": ["file", "", true]})", std::nullopt},
      {"entry a number", R"({"a": 1})", std::nullopt},
      {"top level a text", R"("a")", std::nullopt},
      {"text after the journal", R"({} x)", std::nullopt},
      {"invalid UTF-8 in a path", "{\"\xC0\xAF\": [\"dir\"]}", std::nullopt},
      {"invalid UTF-8 in an unknown value", "{\"a\": {\"type\": \"dir\", \"x\": \"\xFF\"}}",
       std::nullopt},
      {"digest as a key", R"({"a": {"type": "file", "etag": "e", "contentSha256": "d1"}})",
       Journal{{"a", {EntryKind::File, "e", 0, 0, "d1"}}}},
      {"digest not a text", R"({"a": {"type": "file", "contentSha256": 1}})", std::nullopt},
      {"digest repeated", R"({"a": {"type": "file", "contentSha256": "d", "contentSha256": "d"}})",
       std::nullopt},
      {"digest in the array form", R"({"a": ["file", "e", 1, 2, "d1"]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_journal(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vantu::sync
