#include "shell/core/url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/percent.hpp"

namespace vantu::shell {
namespace {

const std::filesystem::path wpt_data = VANTU_TESTDATA_DIR "/wpt-url/urltestdata.json";

struct CaseResult {
  bool passed = true;
  std::string detail;
};

CaseResult run_case(const nlohmann::json& test) {
  CaseResult result;
  const auto fail = [&](std::string detail) {
    result.passed = false;
    result.detail = std::move(detail);
    return result;
  };
  std::optional<Url> base;
  if (!test["base"].is_null()) {
    auto parsed = parse_url(test["base"].get<std::string>());
    if (!parsed) return fail("base failed to parse: " + parsed.error());
    base = std::move(*parsed);
  }
  auto url = parse_url(test["input"].get<std::string>(), base ? &*base : nullptr);
  if (test.value("failure", false)) {
    if (url) return fail("parsed as " + serialize(*url) + " but must fail");
    return result;
  }
  if (!url) return fail("failed: " + url.error());
  const std::pair<const char*, std::string> components[] = {
      {"href", serialize(*url)},    {"protocol", protocol(*url)}, {"username", username(*url)},
      {"password", password(*url)}, {"host", host(*url)},         {"hostname", hostname(*url)},
      {"port", port(*url)},         {"pathname", pathname(*url)}, {"search", search(*url)},
      {"hash", hash(*url)},         {"origin", origin(*url)},
  };
  for (const auto& [name, actual] : components) {
    if (!test.contains(name)) continue;
    auto expected = test[name].get<std::string>();
    if (actual != expected)
      return fail(fmt::format("{} is {:?}, expected {:?}", name, actual, expected));
  }
  // Writing a URL out and reading it back must give the same URL.
  auto again = parse_url(serialize(*url));
  if (!again || *again != *url) return fail("href does not parse back to the same URL");
  return result;
}

TEST(UrlWpt, ParsesEveryCaseOfTheWebPlatformTests) {
  std::ifstream file(wpt_data);
  if (!file) GTEST_SKIP() << "web-platform-tests URL data not found at " << wpt_data;
  auto data = nlohmann::json::parse(file, nullptr, false);
  ASSERT_TRUE(data.is_array()) << wpt_data << " is not a JSON array";

  std::size_t total = 0;
  std::size_t passed = 0;
  std::ostringstream unexpected;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    ++total;
    const auto input = test["input"].get<std::string>();
    const auto base =
        test["base"].is_null() ? std::string("null") : test["base"].get<std::string>();
    CaseResult result = run_case(test);
    if (result.passed) {
      ++passed;
    } else {
      unexpected << fmt::format("  input {:?} base {:?}: {}\n", input, base, result.detail);
    }
  }
  std::cout << "URL web-platform-tests: " << passed << " of " << total << " cases pass\n";
  RecordProperty("passed", static_cast<int>(passed));
  RecordProperty("total", static_cast<int>(total));
  EXPECT_TRUE(unexpected.str().empty()) << "failing cases:\n" << unexpected.str();
}

struct UseCase {
  const char* input;
  const char* origin;
  const char* host;
  const char* pathname;
  const char* search;
};

TEST(Url, ComponentsOfTheUrlsTheProgramReads) {
  const UseCase cases[] = {
      {"https://Example.COM:443/x", "https://example.com", "example.com", "/x", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080", "/", ""},
      {"HTTP://0x7f.1:80/a/../b", "http://127.0.0.1", "127.0.0.1", "/b", ""},
      {"https://[0:0::1]:8443/", "https://[::1]:8443", "[::1]:8443", "/", ""},
      {"mailto:a%20b@x.org?subject=Hi%20there", "null", "", "a%20b@x.org", "?subject=Hi%20there"},
      {"vantu://open/chat", "null", "open", "/chat", ""},
      {"vantu://open/./chat/../files?id=1", "null", "open", "/files", "?id=1"},
      {"blob:https://example.com:8443/3f1c", "https://example.com:8443", "",
       "https://example.com:8443/3f1c", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(origin(*url), c.origin) << c.input;
    EXPECT_EQ(host(*url), c.host) << c.input;
    EXPECT_EQ(pathname(*url), c.pathname) << c.input;
    EXPECT_EQ(search(*url), c.search) << c.input;
  }
}

TEST(Url, MailtoAddressAndQueryDecode) {
  auto url = parse_url("mailto:a%20b@x.org?subject=Hi%20there");
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->has_opaque_path());
  EXPECT_EQ(base::percent_decode(std::get<std::string>(url->path)), "a b@x.org");
  ASSERT_TRUE(url->query);
  EXPECT_EQ(base::percent_decode(*url->query), "subject=Hi there");
  EXPECT_FALSE(url->host);
}

TEST(Url, DeepLinkHasHostAndPathSegments) {
  auto url = parse_url("vantu://open/chat");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "vantu");
  ASSERT_TRUE(url->host);
  EXPECT_EQ(url->host->kind, Host::Kind::opaque);
  EXPECT_EQ(url->host->name, "open");
  EXPECT_EQ(std::get<std::vector<std::string>>(url->path), std::vector<std::string>{"chat"});
}

TEST(Url, ErrorsSayWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"/relative", "relative URL without a base"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8o/", "invalid port number"},
      {"http://exa%20mple.com/", "invalid domain character"},
      {"http://user@/", "missing host"},
      {"http://[::1/", "unclosed IPv6 address"},
      {"http://1.2.3.256/", "IPv4 address out of range"},
  };
  for (const auto& [input, message] : cases) {
    auto url = parse_url(input);
    ASSERT_FALSE(url) << input << " parsed as " << serialize(*url);
    EXPECT_EQ(url.error(), message) << input;
  }
}

TEST(Url, DomainsGoToAsciiLabelByLabel) {
  const std::string long_ascii_labels = "a123456789a123456789a123456789a123456789a123456789.";
  const std::pair<std::string, std::string> cases[] = {
      {"http://B\xC3\xBC"
       "cher.Example/",
       "xn--bcher-kva.example"},
      {"http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"http://a_b.\xC3\xA9.com/", "a_b.xn--9ca.com"},
      {"http://\xC3\xA9*.com/", "xn--*-9fa.com"},
      {"http://\xC3\xA7\xE3\x80\x82"
       "com/",
       "xn--7ca.com"},
      {"http://\xC3\xA9..com./", "xn--9ca..com."},
      {"http://" + long_ascii_labels + long_ascii_labels + long_ascii_labels + long_ascii_labels +
           long_ascii_labels + "\xC3\xA9/",
       long_ascii_labels + long_ascii_labels + long_ascii_labels + long_ascii_labels +
           long_ascii_labels + "xn--9ca"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(hostname(*url), expected) << input;
  }
  EXPECT_FALSE(
      parse_url("http://a\xE2\x80\x8D"
                "b.com/"))
      << "a joiner outside its context";
  EXPECT_FALSE(parse_url("http://\xC2\xAD/")) << "a host that maps to nothing";
}

TEST(Url, InvalidUtf8ReadsAsReplacementCharacter) {
  auto url = parse_url("https://example.com/a\xFF\xC3(b?\xE0\x80#\xF0\x9F\x98");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(pathname(*url), "/a%EF%BF%BD%EF%BF%BD(b");
  EXPECT_EQ(search(*url), "?%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(hash(*url), "#%EF%BF%BD");
  EXPECT_FALSE(parse_url("https://exa\xFFmple.com/"));
}

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
  auto base = parse_url("https://example.com/a/b/c?q#f");
  ASSERT_TRUE(base) << base.error();
  const std::pair<const char*, const char*> cases[] = {
      {"d", "https://example.com/a/b/d"},      {"../d", "https://example.com/a/d"},
      {"/d", "https://example.com/d"},         {"?x", "https://example.com/a/b/c?x"},
      {"#g", "https://example.com/a/b/c?q#g"}, {"", "https://example.com/a/b/c?q"},
      {"//other.org", "https://other.org/"},   {"%2e%2E/d", "https://example.com/a/d"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse_url(input, &*base);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(serialize(*url), expected) << input;
  }
}

}  // namespace
}  // namespace vantu::shell
