#include "sync/tests/webdav_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/webdav_client.hpp"

namespace vantu::sync::testing {
namespace {

namespace fs = std::filesystem;

// Each test server, asked directly: it serves the drive as the sync tests assume, and breaks
// the protocol exactly where its fault flags say, so that no flag hides a case that would run.
struct WebDavServerCheck : WebDavServerTest, ::testing::WithParamInterface<ServerKind> {
  ServerKind server_kind() const override { return GetParam(); }

  WebDavClient client(std::string_view password = {}) const {
    auto made = WebDavClient::create(server().base_url, server().email,
                                     password.empty() ? server().password : password, "");
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(made.value());
  }
  // The answer to a body-less request for `path` below the drive root ("d/" for a folder).
  Answer ask(WebDavClient& c, std::string_view method, const std::string& path,
             std::vector<std::string> headers = {}) const {
    PreparedRequest request = c.request(method, server().drive_url() + "/" + path);
    for (auto& header : headers)
      request.headers.push_back(std::move(header));
    auto answer = c.send(request, /*read_body=*/true);
    EXPECT_TRUE(answer.has_value()) << method << " " << path << ": " << answer.error();
    return answer.value_or(Answer{});
  }
};

TEST_P(WebDavServerCheck, ServesTheDriveBehindBasicAuth) {
  WebDavClient stranger = client("wrong password");
  EXPECT_EQ(ask(stranger, "PROPFIND", "", {"Depth: 0"}).status, 401);

  WebDavClient c = client();
  EXPECT_EQ(ask(c, "MKCOL", "d/").status, 201);
  EXPECT_TRUE(fs::is_directory(server().path_of("d")));
  ASSERT_TRUE(c.put("d/f.txt", UploadSource::from_bytes("put content"), "text/plain"));
  EXPECT_EQ(server().read_file("d/f.txt"), "put content");

  server().write_file("d/g.txt", "written on disk");
  Answer got = ask(c, "GET", "d/g.txt");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "written on disk");
  Answer listing = ask(c, "PROPFIND", "d/", {"Depth: 1"});
  EXPECT_EQ(listing.status, 207);
  for (const char* name : {"/d/f.txt<", "/d/g.txt<"})
    EXPECT_NE(listing.body.find(name), std::string::npos) << name << " in " << listing.body;

  EXPECT_EQ(ask(c, "DELETE", "d/").status / 100, 2);
  EXPECT_FALSE(fs::exists(server().path_of("d")));
}

TEST_P(WebDavServerCheck, BreaksTheProtocolOnlyWhereItsFaultsSay) {
  const ServerFaults& faults = server().faults;
  WebDavClient c = client();
  server().write_file("f.txt", "on the server");

  Answer listing = ask(c, "PROPFIND", "", {"Depth: 1"});
  EXPECT_EQ(listing.body.find("getetag") == std::string::npos, faults.lists_no_etag)
      << listing.body;

  for (const Precondition& stale : {Precondition{"no-such-tag"}, Precondition{std::nullopt}}) {
    SCOPED_TRACE(stale.etag ? "If-Match" : "If-None-Match");
    auto written = c.put_if("f.txt", stale, UploadSource::from_bytes("overwritten"), "text/plain");
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, faults.ignores_conditions);
    EXPECT_EQ(server().read_file("f.txt"),
              faults.ignores_conditions ? "overwritten" : "on the server");
    server().write_file("f.txt", "on the server");
  }
  auto removed = c.remove_if("f.txt", Precondition{"no-such-tag"});
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, faults.ignores_conditions);

  server().write_file("locked/f.txt", "unreadable");
  fs::permissions(server().path_of("locked"), fs::perms::none);
  PreparedRequest propfind = c.request("PROPFIND", server().drive_url() + "/locked/");
  propfind.headers.push_back("Depth: 1");
  auto locked = c.send(propfind, /*read_body=*/true);  // Apache drops the connection
  fs::permissions(server().path_of("locked"), fs::perms(0755));
  EXPECT_EQ(locked && locked->status == 207 && locked->body.find(" 200 OK<") != std::string::npos,
            faults.lists_unreadable_folder_as_empty);

  auto below_missing = c.put("missing/f.txt", UploadSource::from_bytes("x"), "text/plain");
  ASSERT_FALSE(below_missing.has_value());
  EXPECT_EQ(below_missing.error(),
            fmt::format("PUT missing/f.txt: {}", faults.missing_parent_put_status));
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavServerCheck, all_servers(), ServerKindName());

}  // namespace
}  // namespace vantu::sync::testing
