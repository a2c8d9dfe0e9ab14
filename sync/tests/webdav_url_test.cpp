#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/webdav_client.hpp"
#include "sync/webdav_url.hpp"

namespace vantu::sync {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(WebDavUrl, NormalizeBaseUrl) {
  const TextCase cases[] = {
      {"  https://drive.example/  ", "https://drive.example"},
      {"http://drive.example", "http://drive.example"},
      {"drive.example/dav//", "https://drive.example/dav"},
      {"///", ""},
      {"   ", ""},
      {"", ""},
      {"http://", "https://http:"},
      {"\xC2\xA0\xE3\x80\x80"
       "drive.example\xE2\x80\x83\t\n",
       "https://drive.example"},
      {"drive.example\xC3\xA9", "https://drive.example\xC3\xA9"},
      {"ftp://x/ ", "ftp://x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_base_url(c.input), c.expected) << c.input;
}

TEST(WebDavUrl, SplitSegments) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {" a / ./b//c ", {"a", "b", "c"}},
      {"a/../b", {"a", "b"}},
      {"a\\b", {"a\\b"}},
      {"", {}},
      {"/ / . /", {}},
      {"\xC2\xA0Team\xE2\x80\x83/ Docs ", {"Team", "Docs"}},
      {" a b ", {"a b"}},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(split_segments(input), expected) << input;
}

TEST(WebDavUrl, PercentEncode) {
  const TextCase cases[] = {
      {"ann+sync@example.test", "ann%2Bsync%40example.test"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c\\d", "a%20b%2Fc%5Cd"},
      {"\xC3\xBC", "%C3%BC"},
      {"%#?&=:", "%25%23%3F%26%3D%3A"},
      {std::string("\x00\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_encode(c.input), c.expected) << c.input;
}

TEST(WebDavUrl, ContentTypeFor) {
  const TextCase cases[] = {
      {"Notes/Plan.MD", "text/markdown"},
      {".md", "text/markdown"},
      {"a.tar.gz", "application/octet-stream"},
      {"page.htm", "application/octet-stream"},
      {"docs.old/readme", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"x/report.PDF", "application/pdf"},
      {"photo.JPEG", "image/jpeg"},
      {"a.jpg", "image/jpeg"},
      {"logo.svg", "image/svg+xml"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.json", "application/json"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(content_type_for(c.input), c.expected) << c.input;
}

TEST(WebDavUrl, BasicCredentials) {
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"Aladdin", "open sesame"}, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {{"a", ""}, "Basic YTo="},
      {{"a", "b"}, "Basic YTpi"},
      {{"ab", "c:d"}, "Basic YWI6Yzpk"},
      {{"\xC3\xBC", "?"}, "Basic w7w6Pw=="},
  };
  for (const auto& [credentials, expected] : cases)
    EXPECT_EQ(basic_credentials(credentials.first, credentials.second), expected);
}

TEST(WebDavUrl, UrlForJoinsRemoteFolderAndPath) {
  struct Case {
    std::string remote_base;
    std::string path;
    std::string expected_tail;
  };
  const Case cases[] = {
      {"", "", "/"},
      {"", "x", "/x"},
      {"", " a.txt", "/%20a.txt"},
      {"", "a//b", "/a/b"},
      {"", "/a/b/", "/a/b"},
      {"", "./a/../b", "/a/b"},
      {"", "a\\b", "/a%5Cb"},
      {"", "\xC3\xBC/#1?.txt", "/%C3%BC/%231%3F.txt"},
      {"Team/Docs", "a b/c.txt", "/Team/Docs/a%20b/c.txt"},
      {"Team/Docs", "", "/Team/Docs"},
      {" Team / Docs/ ", "x", "/Team/Docs/x"},
  };
  for (const auto& c : cases) {
    auto client =
        WebDavClient::create(" drive.example/ ", "ann+sync@example.test", "pw", c.remote_base);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->url_for(c.path),
              "https://drive.example/dav/files/ann%2Bsync%40example.test" + c.expected_tail)
        << c.remote_base << " | " << c.path;
  }
}

TEST(WebDavUrl, RequestCarriesOnlyTheAuthorization) {
  auto client = WebDavClient::create("drive.example", "Aladdin", "open sesame", "");
  ASSERT_TRUE(client) << client.error();
  auto request = client->request("MKCOL", "https://drive.example/x");
  EXPECT_EQ(request.method, "MKCOL");
  EXPECT_EQ(request.url, "https://drive.example/x");
  EXPECT_EQ(request.headers,
            std::vector<std::string>{"Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="});
}

}  // namespace
}  // namespace vantu::sync
