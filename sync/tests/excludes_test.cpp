#include "sync/excludes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantu::sync {
namespace {

TEST(ExcludesTest, WildcardMatchesWholeTextByCharacter) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"?", "𝄞", true},
      {"a?c", "ac", false},
      {"a?c", "abc", true},
      {"*.tmp", "b.tmp", true},
      {"*.tmp", "b.TMP", false},
      {"*.tmp", ".tmp", true},
      {"*.tmp", "b.tmp.x", false},
      {"a*b*c", "aXXbYYbZc", true},
      {"a*b*c", "aXXbYYbZ", false},
      {"*a", "aaa", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"abc*", "abc", true},
      {"", "", true},
      {"", "a", false},
      {"*", "anything", true},
      // A leading star of the text is consumed as an equal character by a single star.
      {"*", "*", true},
      {"*", "*x", false},
      {"**", "*x", true},
      {"*x", "*x", true},
      {"Ä*", "Äpfel", true},
      {"ä*", "Äpfel", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches)
        << "pattern " << c.pattern << " text " << c.text;
  }
}

TEST(ExcludesTest, InvalidBytesCountAsOneCharacterEachAndStayDistinct) {
  EXPECT_TRUE(wildcard_match("?", "\xff"));
  EXPECT_FALSE(wildcard_match("\xfe", "\xff"));
  EXPECT_TRUE(wildcard_match("a\xff*", "a\xff\xfe"));
  EXPECT_FALSE(wildcard_match("?", "\xed\xa0\x80"));  // a surrogate is three bytes, not one char
}

TEST(ExcludesTest, PatternsApplyPerSegmentOrAnchoredAtTheRoot) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool excluded;
  };
  const Case cases[] = {
      {{"node_modules"}, "node_modules", true},
      {{"node_modules"}, "a/node_modules", true},
      {{"node_modules"}, "a/node_modules/x/y.js", true},
      {{"node_modules"}, "a/node_modules2", false},
      {{"build/cache"}, "build/cache", true},
      {{"build/cache"}, "build/cache/x", true},
      {{"build/cache"}, "src/build/cache", false},
      {{"build/cache"}, "build", false},
      {{"build/cache/x/y"}, "build/cache", false},
      {{"b*/c?che"}, "build/cache/z", true},
      {{"build//cache"}, "build/cache", true},
      {{"*.tmp"}, "a/b.tmp", true},
      {{"*.tmp"}, "x.tmp/inner/file.txt", true},
      {{"*.tmp"}, "b.TMP", false},
      {{"?"}, "é", true},
      {{"?"}, "dir/é/file", true},
      {{"?"}, "ab/cd", false},
      {{"*"}, "a/b", true},
      {{"*"}, "*x", false},
      {{"*"}, "a/*x", true},  // the first segment already matches
      {{"**"}, "*x", true},
      {{"a/*"}, "a/*x", false},
      // Trimming: white space first, then "/"; what is left is one pattern.
      {{" /tmp/ "}, "tmp", true},
      {{" /tmp/ "}, "a/tmp/b", true},
      {{"\u3000\t/tmp/\u00a0\n"}, "tmp", true},
      {{"/ tmp /"}, "tmp", false},
      {{"/ tmp /"}, " tmp ", true},
      {{"/build/cache/"}, "build/cache", true},
      {{"/build/cache/"}, "src/build/cache", false},
      {{""}, "a", false},
      {{"  \t "}, "a", false},
      {{"/"}, "a", false},
      {{" // / "}, "a", false},
      {{}, "a", false},
      // Patterns are tried in order; any one that applies excludes.
      {{"", "x", "b"}, "a/b", true},
      {{"x", "y"}, "a/b", false},
      {{"A"}, "a", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& p : c.patterns)
      shown += "[" + p + "]";
    EXPECT_EQ(is_excluded(c.path, c.patterns), c.excluded)
        << "patterns " << shown << " path " << c.path;
  }
}

TEST(ExcludesTest, FiltersRemoveExcludedKeysFromBothListings) {
  const std::vector<std::string> patterns = {"*.tmp", "build/cache"};
  LocalListing local;
  for (std::string path : {"a.txt", "b.tmp", "x.tmp", "x.tmp/in", "build", "build/cache",
                           "build/cache/o", "src/build/cache"}) {
    local.emplace(path, LocalEntry{path, 1, 2, false});
  }
  filter_local_excluded(local, patterns);
  std::vector<std::string> kept;
  for (const auto& [key, entry] : local)
    kept.push_back(key);
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"a.txt", "build", "src/build/cache"}));

  RemoteListing remote;
  for (std::string path : {"doc.pdf", "doc.pdf.tmp", "build/cache"}) {
    remote.emplace(path, RemoteEntry{path, "\"e\"", 3, false});
  }
  filter_remote_excluded(remote, patterns);
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_TRUE(remote.contains("doc.pdf"));

  LocalListing untouched = {{"b.tmp", LocalEntry{"b.tmp", 0, 0, false}}};
  filter_local_excluded(untouched, std::vector<std::string>{" ", "/"});
  EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
}  // namespace vantu::sync
