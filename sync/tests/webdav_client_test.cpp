#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/content_digest.hpp"
#include "sync/file_io.hpp"
#include "sync/tests/apache_server.hpp"
#include "sync/tests/fake_time.hpp"
#include "sync/tests/webdav_fixed_server.hpp"
#include "sync/webdav_client.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using testing::ApacheTest;
using testing::FixedAnswerServer;
using vantu::testing::TempFolder;

std::string pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
  return bytes;
}

void write_local(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class WebDavClientTest : public ApacheTest {
 protected:
  WebDavClient client(std::string_view remote_base = "", std::string_view password = {}) {
    auto made = WebDavClient::create(server().base_url, server().email,
                                     password.empty() ? server().password : password, remote_base);
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return std::move(*made);
  }
  TempFolder local{"webdav-client-test"};
};

WebDavClient client_of(const FixedAnswerServer& fixed) {
  auto made = WebDavClient::create(fixed.base_url(), "ann+sync@example.test", "pw", "");
  if (!made) {
    ADD_FAILURE() << made.error();
    std::abort();
  }
  return std::move(*made);
}

std::string fixed_status(int status, std::string_view body = "") {
  return fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

TEST_F(WebDavClientTest, NamesReachTheUserDriveEncoded) {
  auto c = client(
      "Team Space/D\xC3\xB6"
      "cs");
  ASSERT_TRUE(c.ensure_base());
  const std::string name = "a b+c@d%20#?\xC3\xBC.txt";
  ASSERT_TRUE(c.put(name, UploadSource::from_bytes("hello"), "text/plain"));
  EXPECT_EQ(server().read_file("Team Space/D\xC3\xB6"
                               "cs/" +
                               name),
            "hello");
}

TEST_F(WebDavClientTest, EnsureBaseCreatesEveryLevelAndStopsAtTheFirstFailure) {
  auto c = client("Team/Docs/2026");
  ASSERT_TRUE(c.ensure_base());
  EXPECT_TRUE(fs::is_directory(server().path_of("Team/Docs/2026")));
  EXPECT_TRUE(c.ensure_base());

  server().write_file("Plain", "a file where a folder should be");
  auto blocked = client("Plain/Docs/x");
  auto result = blocked.ensure_base();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "MKCOL base: 404");
  EXPECT_FALSE(fs::exists(server().path_of("Plain/Docs")));

  EXPECT_TRUE(client("").ensure_base());
}

TEST_F(WebDavClientTest, Mkcol) {
  auto c = client("Base");
  ASSERT_TRUE(c.ensure_base());
  ASSERT_TRUE(c.mkcol("a"));
  EXPECT_TRUE(fs::is_directory(server().path_of("Base/a")));
  EXPECT_TRUE(c.mkcol("a")) << "405 for an existing folder counts as success";
  auto missing_parent = c.mkcol("m/n");
  ASSERT_FALSE(missing_parent);
  EXPECT_EQ(missing_parent.error(), "MKCOL m/n: 409");
}

TEST_F(WebDavClientTest, PutCreatesReplacesAndFailsIntoMissingFolder) {
  auto c = client();
  ASSERT_TRUE(c.put("x.txt", UploadSource::from_bytes("first"), "text/plain"));
  EXPECT_EQ(server().read_file("x.txt"), "first");
  ASSERT_TRUE(c.put("x.txt", UploadSource::from_bytes("second, longer"), "text/plain"));
  EXPECT_EQ(server().read_file("x.txt"), "second, longer");
  ASSERT_TRUE(c.put("empty", UploadSource::from_bytes(""), "application/octet-stream"));
  EXPECT_EQ(server().read_file("empty"), "");

  auto missing = c.put("missing/x.txt", UploadSource::from_bytes("x"), "text/plain");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "PUT missing/x.txt: 409");
}

TEST_F(WebDavClientTest, PutStreamsAFile) {
  auto c = client();
  auto content = pattern(3 << 20);
  write_local(local.path() / "big.bin", content);
  auto source = UploadSource::open_file(local.path() / "big.bin");
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(c.put("big.bin", *source, "application/octet-stream"));
  EXPECT_EQ(server().read_file("big.bin"), content);
}

TEST_F(WebDavClientTest, PutOfAFileThatChangedSizeFails) {
  auto c = client();
  server().write_file("doc.txt", "old server content");
  const auto path = local.path() / "doc.txt";
  const auto content = pattern(200000);
  struct Case {
    std::string now;
    std::string error;
  };
  const Case cases[] = {
      {content.substr(0, 1000), path.string() + " changed while it was read"},
      {content + "more", path.string() + " changed while it was read"},
  };
  for (const auto& change : cases) {
    write_local(path, content);
    auto source = UploadSource::open_file(path);
    ASSERT_TRUE(source) << source.error();
    write_local(path, change.now);
    auto result = c.put("doc.txt", *source, "text/plain");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), change.error);
    EXPECT_EQ(server().read_file("doc.txt"), "old server content");
  }
  ASSERT_TRUE(c.put("doc.txt", UploadSource::from_bytes("after"), "text/plain"))
      << "the client stays usable";
}

TEST_F(WebDavClientTest, GetReplacesTheTargetOnlyWhenComplete) {
  auto c = client();
  auto content = pattern(1 << 20);
  server().write_file("dir/file.bin", content);
  const auto target = local.path() / "file.bin";
  write_local(target, "old local content");
  ASSERT_TRUE(c.get("dir/file.bin", target));
  EXPECT_EQ(read_file(target), content);

  server().write_file("empty", "");
  ASSERT_TRUE(c.get("empty", local.path() / "empty"));
  EXPECT_EQ(read_file(local.path() / "empty"), "");

  auto missing = c.get("nope.txt", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "GET nope.txt: 404");
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(names_in(local.path()), (std::vector<std::string>{"empty", "file.bin"}));
}

TEST_F(WebDavClientTest, GetVetoedBeforeReplaceLeavesTheTarget) {
  auto c = client();
  server().write_file("a.txt", "new");
  const auto target = local.path() / "a.txt";
  write_local(target, "mine");
  bool asked = false;
  auto result = c.get("a.txt", target, [&]() -> Status {
    asked = true;
    EXPECT_EQ(read_file(target), "mine");
    return fail("changed locally");
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(asked);
  EXPECT_EQ(result.error(), "changed locally");
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"a.txt"});

  ASSERT_TRUE(c.get("a.txt", target, [] { return Status{}; }));
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(WebDavClientTest, GetIntoAMissingLocalFolderIsAnOsError) {
  auto c = client();
  server().write_file("a.txt", "x");
  auto result = c.get("a.txt", local.path() / "no/such/a.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST_F(WebDavClientTest, RemoveFilesFoldersAndMissingPaths) {
  auto c = client();
  server().write_file("f.txt", "x");
  server().write_file("d/e/g.txt", "y");
  ASSERT_TRUE(c.remove("f.txt"));
  EXPECT_FALSE(fs::exists(server().path_of("f.txt")));
  ASSERT_TRUE(c.remove("d"));
  EXPECT_FALSE(fs::exists(server().path_of("d")));
  EXPECT_TRUE(c.remove("never/was.txt"));
}

TEST_F(WebDavClientTest, TheRemoteFolderItselfIsNeverDeleted) {
  auto c = client("Sync");
  server().write_file("Sync/keep.txt", "x");
  for (std::string_view path : {"", "/", "//"}) {
    EXPECT_FALSE(c.remove(path)) << path;
    EXPECT_FALSE(c.remove_folder(path)) << path;
    EXPECT_FALSE(c.remove_if(path, Precondition{std::string()})) << path;
  }
  EXPECT_EQ(server().read_file("Sync/keep.txt"), "x");
}

TEST_F(WebDavClientTest, ThrottledRoundTripKeepsTheBytes) {
  auto c = client().with_limits(16 << 20, 16 << 20);
  ASSERT_TRUE(c.upload_limiter && c.download_limiter);
  auto content = pattern(1 << 20);
  write_local(local.path() / "up.bin", content);
  auto source = UploadSource::open_file(local.path() / "up.bin");
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(c.put("round.bin", *source, "application/octet-stream"));
  EXPECT_EQ(server().read_file("round.bin"), content);
  ASSERT_TRUE(c.get("round.bin", local.path() / "down.bin"));
  EXPECT_EQ(read_file(local.path() / "down.bin"), content);

  auto cleared = std::move(c).with_limits(0, 0);
  EXPECT_FALSE(cleared.upload_limiter || cleared.download_limiter);
}

// The digest of a server file and of what an upload sent are the SHA-256 of its bytes; a body of
// another length than listed is no digest.
TEST_F(WebDavClientTest, DigestsOfWhatIsSentAndWhatTheServerHolds) {
  auto c = client().with_limits(16 << 20, 16 << 20);
  const std::string content = pattern(200'000);
  ContentDigest expected;
  expected.add(content);
  const std::string sha256 = expected.finish();
  write_local(local.path() / "up.bin", content);
  auto source = UploadSource::open_file(local.path() / "up.bin");
  ASSERT_TRUE(source) << source.error();
  source->start_digest();
  UploadSource sent = *source;
  ASSERT_TRUE(c.put("d.bin", *source, "application/octet-stream"));
  EXPECT_EQ(sent.digest(), sha256);
  EXPECT_EQ(c.content_digest("d.bin", 200'000), sha256);
  auto short_of = c.content_digest("d.bin", 200'001);
  EXPECT_EQ(short_of ? "" : short_of.error(), "GET d.bin: 200000 bytes received, 200001 listed");
  auto missing = c.content_digest("none.bin", std::nullopt);
  EXPECT_EQ(missing ? "" : missing.error(), "GET none.bin: 404");
}

// The limiters see exactly the body bytes, each charge at most 64 KiB.
TEST_F(WebDavClientTest, TransfersChargeEveryBodyByte) {
  struct Log {
    FakeTime time;
    std::optional<RateLimiter> limiter() { return RateLimiter::create(1, time.clock()); }
    double total() const {
      for (double c : time.sleeps)
        EXPECT_LE(c, 65536.0);
      return time.slept();
    }
  } up, down;
  auto c = client();
  c.upload_limiter = up.limiter();
  c.download_limiter = down.limiter();
  auto content = pattern(300001);
  ASSERT_TRUE(c.put("charged.bin", UploadSource::from_bytes(content), "application/octet-stream"));
  ASSERT_TRUE(c.get("charged.bin", local.path() / "charged.bin"));
  EXPECT_EQ(read_file(local.path() / "charged.bin"), content);
  EXPECT_DOUBLE_EQ(up.total(), 300001.0);
  EXPECT_DOUBLE_EQ(down.total(), 300001.0);
}

TEST_F(WebDavClientTest, SendReadsTheBodyOnlyWhenAskedAndWithinItsCap) {
  auto c = client();
  server().write_file("a.txt", "x");
  auto propfind = c.request("PROPFIND", c.url_for(""));
  propfind.headers.push_back("Depth: 1");

  auto whole = c.send(propfind, true);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status, 207);
  EXPECT_NE(whole->body.find("a.txt</D:href>"), std::string::npos) << whole->body;

  auto unread = c.send(propfind, false);
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_EQ(unread->status, 207);
  EXPECT_EQ(unread->body, "");

  auto capped = c.send(propfind, true, 10);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "PROPFIND: the answer is larger than 10 bytes");

  auto missing = c.request("PROPFIND", c.url_for("missing"));
  auto answer = c.send(missing, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "");
}

TEST_F(WebDavClientTest, CredentialTestAgainstTheServer) {
  const auto& s = server();
  EXPECT_TRUE(test_webdav_credentials(s.base_url, s.email, s.password, ""));
  EXPECT_TRUE(test_webdav_credentials(s.base_url + "/", s.email, s.password, "Not/Created/Yet"));
  EXPECT_FALSE(fs::exists(s.path_of("Not")));
  auto wrong = test_webdav_credentials(s.base_url, s.email, "wrong", "");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "authentication failed (bad email or password)");
}

TEST(WebDavCredentials, StatusesBecomeTexts) {
  const std::pair<int, std::string> cases[] = {
      {207, ""},
      {200, ""},
      {204, ""},
      {401, "authentication failed (bad email or password)"},
      {403, "access denied for this account"},
      {404, "server returned 404"},
      {500, "server returned 500"},
      {302, "server returned 302"},
  };
  for (const auto& [status, expected] : cases) {
    FixedAnswerServer fixed(fixed_status(status));
    auto result =
        test_webdav_credentials(fixed.base_url(), "ann+sync@example.test", "open sesame", "Docs");
    EXPECT_EQ(result ? "" : result.error(), expected) << status;
  }
}

TEST(WebDavCredentials, AsksOnlyTheDriveRoot) {
  FixedAnswerServer fixed(fixed_status(207));
  ASSERT_TRUE(test_webdav_credentials(fixed.base_url(), "ann+sync@example.test", "open sesame",
                                      "Team/Docs"));
  auto heads = fixed.request_heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("PROPFIND /dav/files/ann%2Bsync%40example.test/ HTTP/1.1\r\n"))
      << heads[0];
  EXPECT_NE(heads[0].find("\r\nDepth: 0"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nAuthorization: Basic " +
                          std::string("YW5uK3N5bmNAZXhhbXBsZS50ZXN0Om9wZW4gc2VzYW1l")),
            std::string::npos)
      << heads[0];
}

TEST(WebDavClientErrors, StatusesOutsideTheSuccessSetBecomeTexts) {
  struct Case {
    int status;
    std::function<Status(WebDavClient&)> operation;
    std::string expected;
  };
  auto mkcol = [](WebDavClient& c) { return c.mkcol("a/b"); };
  auto remove = [](WebDavClient& c) { return c.remove("docs/a.txt"); };
  auto put = [](WebDavClient& c) {
    return c.put("x", UploadSource::from_bytes("content"), "text/plain");
  };
  const Case cases[] = {
      {201, mkcol, ""},
      {405, mkcol, ""},
      {200, mkcol, "MKCOL a/b: 200"},
      {500, mkcol, "MKCOL a/b: 500"},
      {200, remove, ""},
      {204, remove, ""},
      {404, remove, ""},
      {423, remove, "DELETE docs/a.txt: 423"},
      {201, put, ""},
      {204, put, ""},
      {200, put, ""},
      {507, put, "PUT x: 507"},
  };
  for (const auto& c : cases) {
    FixedAnswerServer fixed(fixed_status(c.status, "<p>body</p>"));
    auto client = client_of(fixed);
    auto result = c.operation(client);
    EXPECT_EQ(result ? "" : result.error(), c.expected) << c.status;
  }
}

TEST(WebDavClientErrors, GetOfAnyStatusButOkLeavesTheTarget) {
  TempFolder local{"webdav-client-test"};
  const auto target = local.path() / "t.txt";
  const std::pair<std::string, std::string> cases[] = {
      {fixed_status(206, "partial"), "GET a.txt: 206"},
      {fixed_status(500, "server error page"), "GET a.txt: 500"},
      {fixed_status(301, ""), "GET a.txt: 301"},
  };
  for (const auto& [answer, expected] : cases) {
    write_local(target, "old");
    FixedAnswerServer fixed(answer);
    auto client = client_of(fixed);
    auto result = client.get("a.txt", target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"t.txt"});
  }
}

TEST(WebDavClientErrors, InterruptedDownloadLeavesTheOldFile) {
  TempFolder local{"webdav-client-test"};
  const auto target = local.path() / "t.txt";
  write_local(target, "old");
  FixedAnswerServer fixed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
  for (bool limited : {false, true}) {
    auto client = client_of(fixed).with_limits(0, limited ? 1 << 30 : 0);
    auto result = client.get("a.txt", target);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("990 bytes remaining"), std::string::npos) << result.error();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"t.txt"});
  }
}

std::string http_date(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// A change token is racy when its time is not older than the answer's Date, or, for an answer
// without one, than the client's clock when it asked.
TEST(WebDavClientListing, TokensAreRacyFromTheAnswersDateOrTheClientsClock) {
  const auto now = std::chrono::system_clock::now();
  const auto hour = std::chrono::hours(1);
  struct Case {
    const char* name;
    std::optional<std::chrono::system_clock::time_point> date;
    std::chrono::system_clock::time_point modified;
    bool racy;
  };
  const Case cases[] = {
      {"older than the Date", now - 2 * hour, now - 2 * hour - std::chrono::seconds(1), false},
      {"in the second of the Date", now - 2 * hour, now - 2 * hour, true},
      {"after the Date", now - 2 * hour, now - hour, true},
      {"no Date, written long ago", std::nullopt, now - hour, false},
      {"no Date, written ahead of the clock", std::nullopt, now + hour, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = fmt::format(
        "<D:multistatus xmlns:D=\"DAV:\"><D:response>"
        "<D:href>/dav/files/ann%2Bsync%40example.test/f</D:href><D:propstat><D:prop>"
        "<D:getlastmodified>{}</D:getlastmodified><D:getcontentlength>3</D:getcontentlength>"
        "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
        "</D:multistatus>",
        http_date(c.modified));
    const std::string date = c.date ? "Date: " + http_date(*c.date) + "\r\n" : "";
    FixedAnswerServer fixed(fmt::format(
        "HTTP/1.1 207 Multi-Status\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", date,
        body.size(), body));
    auto c_client = client_of(fixed);
    auto listed = c_client.listed_now("f");
    ASSERT_TRUE(listed && *listed) << (listed ? "no file" : listed.error());
    EXPECT_TRUE(is_change_token((*listed)->etag));
    EXPECT_EQ((*listed)->racy, c.racy);
  }
}

// A path is waited for while the server answers 423 Locked, with a property update that changes
// nothing, and given up on after the limit.
TEST(WebDavClientListing, WaitsWhileThePathIsLocked) {
  FixedAnswerServer locked(fixed_status(423));
  auto c = client_of(locked);
  auto waited = c.wait_while_locked("a b.txt", std::chrono::seconds(0));
  EXPECT_EQ(waited ? "" : waited.error(), "PROPPATCH a b.txt: still locked after 0 seconds");
  auto heads = locked.request_heads();
  ASSERT_FALSE(heads.empty());
  EXPECT_TRUE(
      heads[0].starts_with("PROPPATCH /dav/files/ann%2Bsync%40example.test/a%20b.txt HTTP/1.1\r\n"))
      << heads[0];
  for (int status : {400, 207, 405}) {
    FixedAnswerServer free(fixed_status(status));
    auto client = client_of(free);
    EXPECT_TRUE(client.wait_while_locked("a.txt", std::chrono::seconds(0))) << status;
  }
}

TEST(WebDavClientErrors, RedirectsStayWithinTheServer) {
  FixedAnswerServer elsewhere(fixed_status(204));
  FixedAnswerServer hop(
      fmt::format("HTTP/1.1 307 Moved\r\nLocation: {}/moved\r\nContent-Length: 0\r\n\r\n",
                  elsewhere.base_url()));
  auto client = client_of(hop);
  auto refused = client.remove("a.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DELETE a.txt: redirected to another server, " + elsewhere.base_url());
  EXPECT_TRUE(elsewhere.request_heads().empty());

  FixedAnswerServer loop("HTTP/1.1 307 Moved\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
  auto looping = client_of(loop);
  auto result = looping.remove("a.txt");
  ASSERT_FALSE(result);
  EXPECT_EQ(loop.request_heads().size(), 11u);
  EXPECT_EQ(result.error(), "DELETE a.txt: Maximum (10) redirects followed");
  ASSERT_GE(loop.request_heads().size(), 2u);
  EXPECT_TRUE(loop.request_heads()[1].starts_with("DELETE /again HTTP/1.1\r\n"));
}

TEST(WebDavClientErrors, TransportErrorsKeepTheClientsText) {
  int port = 0;
  {
    FixedAnswerServer closed(fixed_status(200));
    port = std::stoi(closed.base_url().substr(closed.base_url().rfind(':') + 1));
  }
  auto made = WebDavClient::create(fmt::format("http://127.0.0.1:{}", port), "a@b", "pw", "");
  ASSERT_TRUE(made);
  auto result = made->mkcol("x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Failed to connect to 127.0.0.1"), std::string::npos)
      << result.error();

  auto bad_url = WebDavClient::create("", "a@b", "pw", "");
  ASSERT_TRUE(bad_url);
  auto unparsable = bad_url->remove("x");
  ASSERT_FALSE(unparsable);
  EXPECT_FALSE(unparsable.error().empty());
}

}  // namespace
}  // namespace vantu::sync
