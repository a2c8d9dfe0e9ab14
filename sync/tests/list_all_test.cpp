#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/write_all.hpp"
#include "sync/tests/apache_server.hpp"
#include "sync/webdav_client.hpp"
#include "tests/support/test_http.hpp"

namespace vantu::sync {
namespace {

// The listing as sorted lines "path size" with " dir" for folders.
std::vector<std::string> lines(const RemoteListing& listing) {
  std::vector<std::string> shown;
  for (const auto& [path, entry] : listing) {
    shown.push_back(fmt::format("{} {}{}", path, entry.size, entry.is_dir ? " dir" : ""));
  }
  std::sort(shown.begin(), shown.end());
  return shown;
}

Result<RemoteListing> list(std::string_view server_url, std::string_view email,
                           std::string_view password, std::string_view remote_base) {
  Result<WebDavClient> client = WebDavClient::create(server_url, email, password, remote_base);
  if (!client) return fail("client: " + client.error());
  return client->list_all();
}

struct ListAllApacheTest : sync::testing::ApacheTest {
  Result<RemoteListing> list(std::string_view remote_base) {
    return sync::list(server().base_url, server().email, server().password, remote_base);
  }
};

TEST_F(ListAllApacheTest, WalksNestedFoldersBelowTheRemoteFolder) {
  server().write_file("Docs/a.txt", "abc");
  server().write_file("Docs/sub/deeper/b.txt", "hello");
  server().make_dir("Docs/empty");
  server().write_file("Docs/Gr\u00FC\u00DFe/\u00FC.txt", "xy");
  server().write_file("Docs/with blank/c d.txt", "");
  server().write_file("Docs/100% & <more>.txt", "1");
  server().write_file("Docs/it's \"q\".txt", "22");
  server().write_file("outside.txt", "zz");
  server().write_file("Docsx/f.txt", "1");

  Result<RemoteListing> listing = list("Docs");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(lines(*listing), (std::vector<std::string>{
                                 "100% & <more>.txt 1",
                                 "Gr\u00FC\u00DFe 0 dir",
                                 "Gr\u00FC\u00DFe/\xC3\xBC.txt 2",
                                 "a.txt 3",
                                 "empty 0 dir",
                                 "it's \"q\".txt 2",
                                 "sub 0 dir",
                                 "sub/deeper 0 dir",
                                 "sub/deeper/b.txt 5",
                                 "with blank 0 dir",
                                 "with blank/c d.txt 0",
                             }));
  for (const auto& [path, entry] : *listing) {
    EXPECT_EQ(entry.path, path);
    // Apache tags a file changed within the last second as weak: W/"...
    std::string_view etag = entry.etag;
    if (etag.starts_with("W/\"")) etag.remove_prefix(3);
    EXPECT_FALSE(etag.empty()) << path;
    EXPECT_EQ(etag.find('"'), std::string::npos) << path;
  }
}

TEST_F(ListAllApacheTest, EmptyRemoteFolderListsTheWholeDrive) {
  server().write_file("Docs/a.txt", "abc");
  server().write_file("top.txt", "1234");

  Result<RemoteListing> listing = list("");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(lines(*listing), (std::vector<std::string>{"Docs 0 dir", "Docs/a.txt 3", "top.txt 4"}));
}

TEST_F(ListAllApacheTest, MissingRemoteFolderIsAnError) {
  server().write_file("Docs/a.txt", "abc");

  Result<RemoteListing> listing = list("Nope/Deeper");
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "the remote folder is missing");
}

TEST_F(ListAllApacheTest, WrongPasswordFailsOnTheFirstFolder) {
  server().write_file("Docs/a.txt", "abc");

  Result<RemoteListing> listing = sync::list(server().base_url, server().email, "wrong", "Docs");
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "PROPFIND : 401");
}

// An HTTP server on 127.0.0.1 with one scripted answer per request path (404 for the others).
// It closes each connection after answering and records every request head.
class ScriptedServer {
 public:
  struct Reply {
    int status = 207;
    std::string body;
    bool hang_up = false;  // close the connection without any answer
  };

  explicit ScriptedServer(std::map<std::string, Reply> replies)
      : replies_(std::move(replies)),
        server_("scripted server", [this](base::UniqueFd& connection) { answer(connection); }) {}
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base_url() const { return server_.origin(); }

  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

  // The request target of every request, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> found;
    for (const std::string& head : heads())
      found.push_back(vantu::testing::request_target(head));
    return found;
  }

 private:
  void answer(base::UniqueFd& connection) {
    vantu::testing::SocketReader reader{connection.get()};
    auto head = reader.read_head();
    if (!head) return;
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(*head);
    }
    const auto found = replies_.find(vantu::testing::request_target(*head));
    const Reply reply = found == replies_.end() ? Reply{404, ""} : found->second;
    if (reply.hang_up) return;
    (void)base::send_all(connection.get(),
                         fmt::format("HTTP/1.1 {} Scripted\r\nContent-Type: application/xml; "
                                     "charset=utf-8\r\nContent-Length: {}\r\nConnection: "
                                     "close\r\n\r\n{}",
                                     reply.status, reply.body.size(), reply.body));
  }

  std::map<std::string, Reply> replies_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  // Last, so that its thread ends before the rest goes.
  vantu::testing::LoopbackServer server_;
};

constexpr std::string_view kEmail = "u@example.test";
constexpr std::string_view kDrive = "/dav/files/u%40example.test";

// A multistatus answer; each item is a path below the drive root, folders ending in "/", and
// the entity tag to give it.
std::string answer(std::vector<std::pair<std::string, std::string>> items) {
  std::string body = "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
  for (const auto& [path, etag] : items) {
    const bool folder = path.empty() || path.back() == '/';
    body += fmt::format(
        "<D:response><D:href>/dav/files/u@example.test/{}</D:href><D:propstat><D:prop>"
        "<D:getetag>\"{}\"</D:getetag>{}</D:prop></D:propstat></D:response>\n",
        path, etag, folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "");
  }
  return body + "</D:multistatus>\n";
}

// Folders are asked for with a trailing "/".
std::string target(std::string_view path) {
  return fmt::format("{}/{}{}", kDrive, path, path.empty() ? "" : "/");
}

TEST(ListAllScripted, EachFolderIsListedOnceLastQueuedFirst) {
  // b lists a/x before a does, a/x lists its parent a, and f.txt and a/x come twice.
  ScriptedServer server({
      {target(""), {207, answer({{"", "root"}, {"a/", "a"}, {"b/", "b"}, {"f.txt", "1"}})}},
      {target("b"), {207, answer({{"b/", "b"}, {"f.txt", "2"}, {"a/x/", "from-b"}})}},
      {target("a/x"),
       {207, answer({{"a/x/", "self"}, {"a/", "a"}, {"", "root"}, {"a/x/y.txt", "y"}})}},
      {target("a"), {207, answer({{"a/", "a"}, {"a/x/", "from-a"}})}},
  });

  Result<RemoteListing> listing = list(server.base_url(), kEmail, "pw", "");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(server.targets(),
            (std::vector<std::string>{target(""), target("b"), target("a/x"), target("a")}));
  std::vector<std::string> tags;
  for (const auto& [path, entry] : *listing) {
    tags.push_back(fmt::format("{}={}{}", path, entry.etag, entry.is_dir ? " dir" : ""));
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"a/x/y.txt=y", "a/x=from-a dir", "a=a dir", "b=b dir",
                                            "f.txt=2"}));
  for (const std::string& head : server.heads()) {
    EXPECT_EQ(head.substr(0, 9), "PROPFIND ") << head;
    EXPECT_NE(head.find("\r\nDepth: 1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/xml"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAuthorization: Basic "), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  }
}

TEST(ListAllScripted, MissingSubfolderListsEmpty) {
  ScriptedServer server({
      {target(""), {207, answer({{"", "r"}, {"gone/", "g"}, {"kept/", "k"}, {"top.txt", "t"}})}},
      {target("kept"), {207, answer({{"kept/", "k"}, {"kept/in.txt", "i"}})}},
  });

  Result<RemoteListing> listing = list(server.base_url(), kEmail, "pw", "");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(lines(*listing),
            (std::vector<std::string>{"gone 0 dir", "kept 0 dir", "kept/in.txt 0", "top.txt 0"}));
}

TEST(ListAllScripted, UnexpectedStatusFailsTheWholeListing) {
  struct Case {
    std::map<std::string, ScriptedServer::Reply> replies;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{target(""), {403, ""}}}, "PROPFIND : 403"},
      {{{target(""), {207, answer({{"", "r"}, {"a/", "a"}, {"z.txt", "z"}})}},
        {target("a"), {207, answer({{"a/", "a"}, {"a/b/", "b"}})}},
        {target("a/b"), {500, ""}}},
       "PROPFIND a/b: 500"},
      // Only a multistatus naming the folder itself lists it: a login page, an answer of
      // another folder and a missing remote folder would otherwise list as empty.
      {{{target(""), {200, answer({{"", "r"}, {"top.txt", "t"}})}}}, "PROPFIND : 200"},
      {{{target(""), {207, "<html><body>Please sign in</body></html>"}}},
       "PROPFIND : the answer is no listing of the remote folder"},
      {{{target(""), {207, answer({{"", "r"}, {"a/", "a"}})}},
        {target("a"), {207, answer({{"b/", "b"}})}}},
       "PROPFIND a: the answer is no listing of a"},
      {{}, "the remote folder is missing"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.replies);
    Result<RemoteListing> listing = list(server.base_url(), kEmail, "pw", "");
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error(), c.error);
  }
}

TEST(ListAllScripted, TransportErrorFailsTheWholeListing) {
  ScriptedServer server({
      {target(""), {207, answer({{"", "r"}, {"a/", "a"}, {"z.txt", "z"}})}},
      {target("a"), {207, "", /*hang_up=*/true}},
  });

  Result<RemoteListing> listing = list(server.base_url(), kEmail, "pw", "");
  ASSERT_FALSE(listing.has_value());
  EXPECT_FALSE(listing.error().empty());
  EXPECT_NE(listing.error().substr(0, 9), "PROPFIND ") << listing.error();
  EXPECT_EQ(server.targets(), (std::vector<std::string>{target(""), target("a")}));
}

}  // namespace
}  // namespace vantu::sync
