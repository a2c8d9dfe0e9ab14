#include "sync/remote_listing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vantu::sync {
namespace {

// A change token shows as "token": its form is checked on its own.
std::string show(const RemoteEntry& entry) {
  return fmt::format("{} {} size={}{}", entry.path,
                     is_change_token(entry.etag) ? "token" : "etag=" + entry.etag, entry.size,
                     entry.is_dir ? " dir" : "");
}

// The answer read, which must succeed.
Multistatus read_answer(std::string_view body, std::span<const std::string> base,
                        std::string_view folder) {
  Result<Multistatus> parsed = parse_multistatus(body, base, folder);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed.value_or(Multistatus{});
}

std::vector<std::string> parse(std::string_view body, std::vector<std::string> base = {},
                               std::string_view folder = "") {
  std::vector<std::string> shown;
  for (const RemoteEntry& entry : read_answer(body, base, folder).entries) {
    shown.push_back(show(entry));
  }
  return shown;
}

// A response block as Apache writes one: the href, then the properties inside a propstat.
std::string response(std::string_view href, std::string_view props = "") {
  return fmt::format(
      "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
      "<D:href>{}</D:href>\n<D:propstat>\n<D:prop>\n{}</D:prop>\n"
      "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n",
      href, props);
}

std::string multistatus(std::string_view responses) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n{}"
      "</D:multistatus>\n",
      responses);
}

struct ParseCase {
  std::string name;
  std::string body;
  std::vector<std::string> base;
  std::string folder;
  std::vector<std::string> expected;
};

std::vector<ParseCase> parse_cases() {
  const std::string file_props =
      "<lp1:getcontentlength>3</lp1:getcontentlength>\n<lp1:getetag>\"e1\"</lp1:getetag>\n";
  return {
      {"ApacheFileAndFolder",
       multistatus(response("/dav/files/ann@example.test/a.txt", file_props) +
                   response("/dav/files/ann@example.test/sub/",
                            "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n"
                            "<lp1:getetag>\"f-2\"</lp1:getetag>\n")),
       {},
       "",
       {"a.txt etag=e1 size=3", "sub etag=f-2 size=0 dir"}},
      {"LowerCasePrefix",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/files/u/a</d:href>"
       "<d:getetag>\"x\"</d:getetag><d:getcontentlength>7</d:getcontentlength>"
       "<d:resourcetype><d:collection/></d:resourcetype></d:response></d:multistatus>",
       {},
       "",
       {"a etag=x size=7 dir"}},
      {"NoPrefix",
       "<multistatus xmlns=\"DAV:\"><response><href>/dav/files/u/a</href>"
       "<getetag>x</getetag><getcontentlength>7</getcontentlength></response></multistatus>",
       {},
       "",
       {"a etag=x size=7"}},
      {"UpperCaseNames",
       "<D:RESPONSE><D:HREF>/dav/files/u/a</D:HREF><D:GETETAG>\"x\"</D:GETETAG>"
       "<D:GetContentLength>7</D:GetContentLength><D:Collection/></D:RESPONSE>",
       {},
       "",
       {"a etag=x size=7 dir"}},
      {"PrefixesDifferBetweenTagsAndAnswers",
       "<a:response><b:href>/dav/files/u/one</c:href><lp1:getetag>\"1\"</g0:getetag>"
       "<g0:getcontentlength>1</lp1:getcontentlength></z:response>"
       "<ns0:response><ns1:href>/dav/files/u/two</ns1:href><lp2:getetag>\"2\"</lp2:getetag>"
       "</ns0:response>",
       {},
       "",
       {"one etag=1 size=1", "two etag=2 size=0"}},
      {"AttributesOnOpeningTags",
       "<D:response status=\"x\"><D:href xml:lang=\"en\">/dav/files/u/a</D:href>"
       "<D:getetag a=\"b\">\"x\"</D:getetag></D:response>",
       {},
       "",
       {"a etag=x size=0"}},
      {"ResponsedescriptionStartsNoBlock",
       "<D:responsedescription><D:href>/dav/files/u/wrong</D:href></D:responsedescription>"
       "<D:response><D:href>/dav/files/u/right</D:href></D:response>",
       {},
       "",
       {"right token size=0"}},
      {"LongerTagNamesAreNotTheTag",
       "<D:response><D:hrefs>/dav/files/u/wrong</D:hrefs><D:href>/dav/files/u/right</D:href>"
       "<D:getetagx>\"no\"</D:getetagx><D:collections/></D:response>",
       {},
       "",
       {"right token size=0"}},
      {"CollectionMarkerForms",
       multistatus(response("/dav/files/u/closed", "<D:collection/>") +
                   response("/dav/files/u/blank", "<D:collection />") +
                   response("/dav/files/u/lines", "<D:collection\n\t/>") +
                   response("/dav/files/u/pair", "<D:collection></D:collection>") +
                   response("/dav/files/u/own", "<D:collection xmlns:D=\"DAV:\"/>") +
                   response("/dav/files/u/default", "<collection xmlns=\"DAV:\"/>") +
                   response("/dav/files/u/other", "<x:collection xmlns:x=\"urn:x\"/>") +
                   response("/dav/files/u/quoted", "<q:collection xmlns:q='DAV:'></q:collection>")),
       {},
       "",
       {"closed etag= size=0 dir", "blank etag= size=0 dir", "lines etag= size=0 dir",
        "pair etag= size=0 dir", "own etag= size=0 dir", "default etag= size=0 dir",
        "other token size=0", "quoted etag= size=0 dir"}},
      {"DefaultNamespaceDecidesAnUnprefixedCollection",
       "<multistatus xmlns=\"urn:not-dav\"><response><href>/dav/files/u/a</href>"
       "<collection/></response></multistatus>"
       "<multistatus xmlns=\"DAV:\"><response><href>/dav/files/u/b</href>"
       "<resourcetype><collection></collection></resourcetype></response></multistatus>",
       {},
       "",
       {"a token size=0", "b etag= size=0 dir"}},
      {"EtagQuotes",
       multistatus(response("/dav/files/u/plain", "<D:getetag>abc</D:getetag>") +
                   response("/dav/files/u/quoted", "<D:getetag>\"abc\"</D:getetag>") +
                   response("/dav/files/u/weak", "<D:getetag>W/\"abc\"</D:getetag>") +
                   response("/dav/files/u/doubled", "<D:getetag>\"\"abc\"\"</D:getetag>") +
                   response("/dav/files/u/only", "<D:getetag>\"\"</D:getetag>") +
                   response("/dav/files/u/none")),
       {},
       "",
       {"plain etag=abc size=0", "quoted etag=abc size=0", "weak etag=W/\"abc size=0",
        "doubled etag=abc size=0", "only token size=0", "none token size=0"}},
      {"HrefCharacterReferencesDecoded",
       multistatus(
           response("/dav/files/u/a&amp;b&lt;&gt;&quot;&apos;&#x41;&#66;&#xe9;&#x1F600;",
                    "<D:getetag>&quot;x&quot;</D:getetag>") +
           response("/dav/files/u/left&bogus;&#0;&#xD800;&#x110000;&#;&#x;&amp&#x0000000041;&") +
           response("/dav/files/u/x&#47;y&#37;41")),
       {},
       "",
       {"a&b<>\"'AB\xC3\xA9\xF0\x9F\x98\x80 etag=&quot;x&quot; size=0",
        "left&bogus;&#0;&#xD800;&#x110000;&#;&#x;&amp&#x0000000041;& token size=0",
        "x/yA token size=0"}},
      {"PercentDecoding",
       multistatus(response("/dav/files/u/%41%62") + response("/dav/files/u/%zz%4") +
                   response("/dav/files/u/a+b%20c") + response("/dav/files/u/%c3%bc%C3%9F") +
                   response("/dav/files/u/%FF")),
       {},
       "",
       {"Ab token size=0", "%zz%4 token size=0", "a+b c token size=0", "üß token size=0",
        "\xEF\xBF\xBD token size=0"}},
      {"UnusableSegmentsSkipTheBlock",
       multistatus(response("/dav/files/u/a%2Fb") + response("/dav/files/u/a%2fb") +
                   response("/dav/files/u/a%5Cb") + response("/dav/files/u/a\\b") +
                   response("/dav/files/u/x/./y") + response("/dav/files/u/x/../y") +
                   response("/dav/files/u/%2E%2E/y") + response("/dav/files/u/kept")),
       {},
       "",
       {"kept token size=0"}},
      {"EmptyPiecesAndTrailingSlashes",
       multistatus(response("/dav/files/u//a//b///") + response("/dav/files/u/c/")),
       {},
       "",
       {"a/b token size=0", "c token size=0"}},
      {"FullUrlAndBarePathAgree",
       multistatus(response("https://cloud.example.test:8443/dav/files/u/a.txt", file_props) +
                   response("/dav/files/u/a.txt", file_props)),
       {},
       "",
       {"a.txt etag=e1 size=3", "a.txt etag=e1 size=3"}},
      {"OutsideTheDrives",
       multistatus(response("/remote.php/webdav/a") + response("/DAV/files/u/a") +
                   response("/dav/filesu/a") + response("/dav/files") + response("") +
                   response("/dav/files/u") + response("/dav/files/u/")),
       {},
       "",
       {}},
      {"NoHrefElement",
       multistatus("<D:response><D:getetag>x</D:getetag></D:response>"),
       {},
       "",
       {}},
      {"UserSegmentIsNeverCompared",
       multistatus(response("/dav/files/ann@example.test/a") +
                   response("/dav/files/ann%40example.test/b") +
                   response("/prefix/dav/files/someone-else/c")),
       {},
       "",
       {"a token size=0", "b token size=0", "c token size=0"}},
      {"RemoteFolderIsCaseSensitive",
       multistatus(response("/dav/files/u/Docs/") + response("/dav/files/u/Docs/a.txt") +
                   response("/dav/files/u/docs/b.txt") + response("/dav/files/u/Other/c.txt") +
                   response("/dav/files/u/Docsx/d.txt") + response("/dav/files/u/e.txt") +
                   response("/dav/files/u/Docs/sub/f.txt")),
       {"Docs"},
       "",
       {"a.txt token size=0", "sub/f.txt token size=0"}},
      {"NestedRemoteFolder",
       multistatus(response("/dav/files/u/Team/Docs/a") + response("/dav/files/u/Team/b") +
                   response("/dav/files/u/Team%20/Docs/c") +
                   response("/dav/files/u/Team/Docs/%C3%A9t%C3%A9")),
       {"Team", "Docs"},
       "",
       {"a token size=0", "été token size=0"}},
      {"FolderOwnEntrySkipped",
       multistatus(response("/dav/files/u/Docs/a/b/") + response("/dav/files/u/Docs/a/b/x") +
                   response("/dav/files/u/Docs/a/b%2Fc") + response("/dav/files/u/Docs/a/")),
       {"Docs"},
       "a/b",
       {"a/b/x token size=0", "a token size=0"}},
      {"DuplicatePathsKeptInOrder",
       multistatus(response("/dav/files/u/a", "<D:getetag>1</D:getetag>") +
                   response("/dav/files/u/a", "<D:getetag>2</D:getetag>")),
       {},
       "",
       {"a etag=1 size=0", "a etag=2 size=0"}},
      {"InvalidUtf8ReadAsReplacement",
       multistatus(response("/dav/files/u/a\xFF\xC3", "<D:getetag>\xE2\x82</D:getetag>")),
       {},
       "",
       {"a\xEF\xBF\xBD\xEF\xBF\xBD etag=\xEF\xBF\xBD size=0"}},
      {"FirstHrefOfTheBlockCounts",
       "<D:response><D:href>/dav/files/u/first</D:href><D:href>/dav/files/u/second</D:href>"
       "</D:response>",
       {},
       "",
       {"first token size=0"}},
      {"BlockEndsAtFirstClosingTag",
       "<D:response><D:href>/dav/files/u/a</D:href></D:response>"
       "<D:getetag>late</D:getetag><D:collection/></D:response>",
       {},
       "",
       {"a token size=0"}},
      {"NoResponseBlocks", "<D:multistatus xmlns:D=\"DAV:\"/>", {}, "", {}},
      {"UnclosedResponse", "<D:response><D:href>/dav/files/u/a</D:href>", {}, "", {}},
      {"EmptyBody", "", {}, "", {}},
  };
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

struct ParseTable : testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Entries) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse(c.body, c.base, c.folder), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RemoteListing, ParseTable, testing::ValuesIn(parse_cases()),
                         [](const auto& test) { return test.param.name; });

struct LengthCase {
  std::string content;
  int64_t expected;
};

// A folder's own response and the ones whose names cannot be used are reported apart: a folder
// holding only unusable names is still not empty.
TEST(RemoteListingResponses, EveryResponseIsReported) {
  const Multistatus parsed = read_answer(
      multistatus(response("/dav/files/u/Docs/d/", "<D:collection/>") +
                  response("/dav/files/u/Docs/d/a%5cb.txt") + response("/dav/files/u/elsewhere/x") +
                  response("/dav/files/u/Docs/d/ok")),
      std::vector<std::string>{"Docs"}, "d");
  ASSERT_TRUE(parsed.self);
  EXPECT_EQ(show(*parsed.self), "d etag= size=0 dir");
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].path, "d/ok");
  EXPECT_EQ(parsed.unusable, 2u);

  const Multistatus root =
      read_answer(multistatus(response("/dav/files/u/", "<D:collection/>")), {}, "");
  ASSERT_TRUE(root.self);
  EXPECT_EQ(root.self->path, "");
  EXPECT_FALSE(read_answer("<html>login</html>", {}, "").self);
}

// A folder the server may not read is answered with its own response and failing statuses only;
// its members are unknown then, never absent.
TEST(RemoteListingResponses, AFolderAnsweredOnlyWithFailingStatusesIsRefused) {
  struct Case {
    std::string statuses;
    bool refused;
  };
  const Case cases[] = {
      {"<D:propstat><D:prop/><D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat>", true},
      {"<D:status>HTTP/1.1 403 Forbidden</D:status>", true},
      {"<propstat><prop/><status> HTTP/1.1 500 Error</status></propstat>", true},
      {"<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
       "<D:propstat><D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
       "</D:propstat>",
       false},
      {"<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
       "</D:propstat>",
       false},
  };
  for (const Case& c : cases) {
    const std::string body = multistatus(
        fmt::format("<D:response><D:href>/dav/files/u/d/</D:href>{}</D:response>", c.statuses));
    const Multistatus parsed = read_answer(body, {}, "d");
    ASSERT_TRUE(parsed.self) << c.statuses;
    EXPECT_EQ(parsed.self_refused, c.refused) << c.statuses;
  }
}

// Without an entity tag a file's time and length stand in, so an edit that keeps the length
// still changes it.
TEST(RemoteListingResponses, FilesWithoutTagGetAChangeToken) {
  auto token = [](std::string_view modified, std::string_view length) {
    const Multistatus parsed =
        read_answer(multistatus(response("/dav/files/u/f",
                                         fmt::format("<D:getlastmodified>{}</D:getlastmodified>"
                                                     "<D:getcontentlength>{}</D:getcontentlength>",
                                                     modified, length))),
                    {}, "");
    return parsed.entries.at(0).etag;
  };
  const std::string first = token("Tue, 15 Dec 2026 10:00:00 GMT", "3");
  EXPECT_TRUE(is_change_token(first)) << first;
  EXPECT_NE(first, token("Tue, 15 Dec 2026 10:00:01 GMT", "3"));
  EXPECT_NE(first, token("Tue, 15 Dec 2026 10:00:00 GMT", "4"));
  EXPECT_EQ(first, token(" Tue, 15 Dec 2026 10:00:00 GMT\n", " 3 "));
}

// A change token whose time is not older than the answer's own may stay the same across a
// rewrite in that second, and so is racy; so is one whose time cannot be read. Tags and older
// tokens are not, and nothing else of an entry changes.
TEST(RemoteListingResponses, TokensNotOlderThanTheAnswerAreRacy) {
  auto file = [](std::string_view name, std::string_view modified, std::string_view extra = "") {
    return response(fmt::format("/dav/files/u/{}", name),
                    fmt::format("<D:getlastmodified>{}</D:getlastmodified>"
                                "<D:getcontentlength>3</D:getcontentlength>{}",
                                modified, extra));
  };
  const std::string body =
      multistatus(response("/dav/files/u/", "<D:collection/>") +
                  file("older", "Wed, 16 Dec 2026 10:01:45 GMT") +
                  file("same", "Wed, 16 Dec 2026 10:01:46 GMT") +
                  file("later", "Wed, 16 Dec 2026 10:01:47 GMT") +
                  file("tagged", "Wed, 16 Dec 2026 10:01:46 GMT", "<D:getetag>\"t1\"</D:getetag>") +
                  file("odd", "yesterday") + response("/dav/files/u/untimed", "") +
                  response("/dav/files/u/dir/", "<D:collection/>"));
  constexpr int64_t kAt = 1797415306;  // Wed, 16 Dec 2026 10:01:46 GMT
  struct Case {
    int64_t answered_at;
    std::vector<std::string> racy;
  };
  const Case cases[] = {
      {kAt, {"same", "later", "odd", "untimed"}},
      {kAt + 1, {"later", "odd", "untimed"}},
      {kAt + 2, {"odd", "untimed"}},
      {kAt - 1, {"older", "same", "later", "odd", "untimed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answered_at);
    Multistatus parsed = read_answer(body, {}, "");
    const Multistatus plain = parsed;
    mark_racy_tokens(parsed, c.answered_at);
    ASSERT_EQ(parsed.entries.size(), plain.entries.size());
    EXPECT_FALSE(parsed.self->racy);
    std::vector<std::string> racy;
    for (size_t i = 0; i < parsed.entries.size(); ++i) {
      RemoteEntry unmarked = parsed.entries[i];
      if (unmarked.racy) racy.push_back(unmarked.path);
      unmarked.racy = false;
      EXPECT_EQ(unmarked, plain.entries[i]);
    }
    EXPECT_EQ(racy, c.racy);
  }
}

TEST(RemoteListingLength, SignedDecimalOrZero) {
  const std::vector<LengthCase> cases = {
      {"42", 42},
      {" 42 ", 42},
      {"\n\t42\r\n", 42},
      {"\xC2\xA0"
       "42\xE3\x80\x80",
       42},  // no-break and ideographic space
      {"+7", 7},
      {"-5", -5},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
      {"abc", 0},
      {"", 0},
      {"  ", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"4 2", 0},
      {"4.0", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"\xD9\xA4\xD9\xA2", 0},  // Arabic-Indic digits
      {"\xEF\xBC\x94", 0},      // fullwidth digit
  };
  for (const LengthCase& c : cases) {
    const std::string body = multistatus(
        response("/dav/files/u/f", "<D:getcontentlength>" + c.content + "</D:getcontentlength>"));
    const std::vector<RemoteEntry> entries = read_answer(body, {}, "").entries;
    ASSERT_EQ(entries.size(), 1u) << c.content;
    EXPECT_EQ(entries[0].size, c.expected) << "content: \"" << c.content << "\"";
  }
}

// Input built to make a backtracking matcher rescan the rest of the text once per tag must
// still be read in one go, with the same result as ordinary matching.
TEST(RemoteListingHostile, RepeatedUnclosedTags) {
  const int n = 200000;
  std::string openings_after_last_block = multistatus(response("/dav/files/u/a")) + std::string();
  for (int i = 0; i < n; ++i)
    openings_after_last_block += "<D:response ";
  openings_after_last_block += ">";
  EXPECT_EQ(parse(openings_after_last_block), std::vector<std::string>{"a token size=0"});

  std::string hrefs_swallowing_close = "<D:response>";
  for (int i = 0; i < n; ++i)
    hrefs_swallowing_close += "<D:href ";
  hrefs_swallowing_close += "/dav/files/u/a</D:href></D:response>";
  EXPECT_EQ(parse(hrefs_swallowing_close), std::vector<std::string>{});

  std::string etags_swallowing_close = "<D:response><D:href>/dav/files/u/a</D:href>";
  for (int i = 0; i < n; ++i)
    etags_swallowing_close += "<D:getetag ";
  etags_swallowing_close += "x</D:getetag></D:response>";
  EXPECT_EQ(parse(etags_swallowing_close), std::vector<std::string>{"a token size=0"});

  std::string unclosed_lengths = "<D:response><D:href>/dav/files/u/a</D:href>";
  for (int i = 0; i < n; ++i)
    unclosed_lengths += "<D:getcontentlength>1";
  unclosed_lengths += "<D:getcontentlength>2</D:getcontentlength></D:response>";
  EXPECT_EQ(parse(unclosed_lengths), std::vector<std::string>{"a token size=0"});

  std::string unclosed_hrefs_then_one = "<D:response>";
  for (int i = 0; i < n; ++i)
    unclosed_hrefs_then_one += "<D:href>/dav/files/u/x";
  unclosed_hrefs_then_one += "<D:href>/dav/files/u/b</D:href></D:response>";
  EXPECT_EQ(parse(unclosed_hrefs_then_one).size(), 1u);

  std::string nested = "<D:response><D:href>/dav/files/u/deep</D:href>";
  for (int i = 0; i < n; ++i)
    nested += "<D:prop>";
  nested += "<D:collection/>";
  for (int i = 0; i < n; ++i)
    nested += "</D:prop>";
  nested += "</D:response>";
  EXPECT_EQ(parse(nested), std::vector<std::string>{"deep etag= size=0 dir"});
}

TEST(RemoteListingHostile, ArbitraryBytesNeverBreakParsing) {
  std::string bytes;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b)
      bytes.push_back(static_cast<char>((b * 37 + round) & 0xFF));
    bytes += "<D:response><D:href>/dav/files/u/";
    bytes.push_back(static_cast<char>(0x80 + round));
    bytes += "</D:href>";
  }
  bytes += "</D:response>";
  const std::vector<RemoteEntry> entries = read_answer(bytes, {}, "").entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path.substr(0, 3), "\xEF\xBF\xBD");
}

TEST(RemoteListingLarge, ManyEntriesAndOneHugeBlock) {
  std::string blocks;
  for (int i = 0; i < 10000; ++i) {
    blocks += response(fmt::format("/dav/files/u/Docs/f{}.txt", i),
                       fmt::format("<lp1:getcontentlength>{}</lp1:getcontentlength>\n"
                                   "<lp1:getetag>\"e{}\"</lp1:getetag>\n",
                                   i, i));
  }
  const std::vector<std::string> base{"Docs"};
  const std::vector<RemoteEntry> entries = read_answer(multistatus(blocks), base, "").entries;
  ASSERT_EQ(entries.size(), 10000u);
  EXPECT_EQ(show(entries[9999]), "f9999.txt etag=e9999 size=9999");

  // One property far larger than any real answer: no matching limit may cut it off.
  const std::string huge = multistatus(response(
      "/dav/files/u/Docs/big", "<D:comment>" + std::string(40u << 20, 'x') +
                                   "</D:comment><D:getcontentlength>5" + "</D:getcontentlength>"));
  EXPECT_EQ(parse(huge, base), std::vector<std::string>{"big token size=5"});
}

// A matcher that gives up (here its step limit) fails the whole answer: the responses after the
// failure would otherwise read as absent, and so as deleted on the server.
TEST(RemoteListingLarge, MatcherFailureFailsTheAnswer) {
  std::string blocks;
  for (int i = 0; i < 5; ++i)
    blocks +=
        response(fmt::format("/dav/files/u/f{}", i), "<D:getcontentlength>1</D:getcontentlength>");
  blocks +=
      response("/dav/files/u/long", "<D:comment>" + std::string(100000, 'x') + "</D:comment>");
  blocks += response("/dav/files/u/last", "<D:getcontentlength>1</D:getcontentlength>");
  const std::string body = multistatus(blocks);
  ASSERT_EQ(parse(body).size(), 7u);
  const Result<Multistatus> parsed = parse_multistatus(body, {}, "", 10000);
  ASSERT_FALSE(parsed.has_value()) << parsed->entries.size() << " entries";
  EXPECT_EQ(parsed.error(), "the answer could not be read: match limit exceeded");
}

// The first parse of the process compiles the patterns; threads that get there together must all
// see them complete and must not share match state.
TEST(RemoteListingThreads, ParsesAtTheSameTimeFromFirstUse) {
  std::vector<std::string> bodies;
  for (int t = 0; t < 8; ++t) {
    std::string blocks;
    for (int i = 0; i < 200; ++i) {
      blocks += response(fmt::format("/dav/files/u/t{}/f{}", t, i),
                         fmt::format("<D:getcontentlength>{}</D:getcontentlength>", t * 1000 + i));
    }
    bodies.push_back(multistatus(blocks));
  }
  std::vector<std::vector<RemoteEntry>> results(bodies.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < bodies.size(); ++t) {
    threads.emplace_back([&, t] { results[t] = read_answer(bodies[t], {}, "").entries; });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (size_t t = 0; t < bodies.size(); ++t) {
    ASSERT_EQ(results[t].size(), 200u) << t;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(results[t][i].path, fmt::format("t{}/f{}", t, i));
      EXPECT_EQ(results[t][i].size, static_cast<int64_t>(t * 1000 + i));
    }
  }
}

}  // namespace
}  // namespace vantu::sync
