#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "sync/file_io.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/fault_proxy.hpp"
#include "sync/tests/hostile_server.hpp"
#include "sync/tests/sync_pass_fixture.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using testing::HostileReply;
using testing::HostileRequest;
using testing::HostileScript;
using testing::HostileServer;

using Answer = const std::function<std::string()>&;
// Every file and folder of a tree but the state folder: the content of a file, "<dir>" for a
// folder.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    // The state folder is the pass's own; temporary files left behind must show.
    if (path == ".vantu-sync" || path.starts_with(".vantu-sync/")) continue;
    tree[path] = entry.is_directory() ? "<dir>" : sync::read_file(entry.path()).value_or("?");
  }
  return tree;
}

constexpr std::string_view kSync = "/dav/files/ann%2Bsync%40example.test/Sync/";

// The path below the remote folder a request names, "" for the folder itself.
std::string requested(const HostileRequest& request) {
  if (request.target.starts_with(kSync)) return request.target.substr(kSync.size());
  return request.target + "/" == kSync ? "" : request.target;
}

bool is(const HostileRequest& request, std::string_view method, std::string_view path) {
  return request.method == method && requested(request) == path;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An answer with its body edited, sent with a Content-Length in place of its framing.
std::string reframed(const std::string& answer,
                     const std::function<std::string(std::string)>& edit) {
  const size_t head_end = answer.find("\r\n\r\n");
  std::string head = answer.substr(0, head_end);
  std::string body = answer.substr(head_end + 4);
  if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
    std::string decoded;
    for (size_t at = 0;;) {
      const size_t line_end = body.find("\r\n", at);
      const size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
      if (size == 0) break;
      decoded += body.substr(line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
    body = std::move(decoded);
  }
  head = std::regex_replace(head, std::regex("\r\n(Transfer-Encoding|Content-Length): [^\r]*"), "");
  body = edit(std::move(body));
  return fmt::format("{}\r\nContent-Length: {}\r\n\r\n{}", head, body.size(), body);
}

std::string answer_text(std::string_view status, std::string_view body,
                        std::string_view type = "application/xml") {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, type, body.size(), body);
}

struct HostileTest;

// One misbehaving server. The tree of keep.txt, d/x.txt, d/e/y.txt and g/z.txt is synced first
// (without the script unless `from_the_start`); then `plant` changes a side, and `run` (a pass
// through the hostile server unless given) must end with `error` (a part of it; "" for none).
// Afterwards both sides are as before except for the `changed` paths ("L path" or "R path",
// none for a path that must be gone), and `check` looks at what the case is about.
struct HostileCase {
  std::string name;
  HostileScript script;
  std::function<void(HostileTest&)> plant = {};
  std::string error;
  std::map<std::string, std::optional<std::string>> changed = {};
  std::function<std::string(HostileTest&)> run = {};
  bool from_the_start = false;
  std::function<void(HostileTest&)> check = {};
};

struct HostileTest : testing::SyncFolderTest {
  using WebDavServerTest::server;
  std::unique_ptr<HostileServer> hostile;
  HostileScript script;
  bool scripted = false;

  void start_server() {
    hostile = std::make_unique<HostileServer>(
        testing::port_of(server().base_url),
        [this](const HostileRequest& request, Answer real) -> std::optional<HostileReply> {
          return scripted && script ? script(request, real) : std::nullopt;
        });
    config.server_url = hostile->base_url();
  }

  // The pass's error, or the texts of the actions that failed; "" when all went well.
  std::string pass() {
    auto summary = sync_pass(config, {});
    if (!summary) return summary.error();
    std::string errors;
    for (const auto& activity : summary->activity) {
      if (activity.kind == "error") errors += activity.detail + "\n";
    }
    return errors;
  }

  WebDavClient client() {
    auto made = WebDavClient::create(config.server_url, config.email, config.password, "Sync");
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
};

std::vector<HostileCase> cases() {
  const auto local_edit = [](std::string path, std::string content) {
    return [=](HostileTest& t) { t.write_local(path, content); };
  };
  const auto remote_edit = [](std::string path, std::string content) {
    return [=](HostileTest& t) { t.write_remote(path, content); };
  };
  const auto cut_after_status_line = [](std::string method, std::string path) -> HostileScript {
    return [=](const HostileRequest& request, Answer real) -> std::optional<HostileReply> {
      if (!is(request, method, path)) return std::nullopt;
      const std::string whole = real();
      return HostileReply{whole.substr(0, whole.find("\r\n") + 2)};
    };
  };
  const auto in_answers_to = [](std::string method, std::string from,
                                std::string to) -> HostileScript {
    return [=](const HostileRequest& request, Answer real) -> std::optional<HostileReply> {
      if (request.method != method) return std::nullopt;
      return HostileReply{reframed(
          real(), [&](std::string body) { return replace_all(std::move(body), from, to); })};
    };
  };
  // A folder below the one asked for in every answer, the walk never ending by itself.
  const HostileScript endless = [](const HostileRequest& request,
                                   Answer) -> std::optional<HostileReply> {
    if (request.method != "PROPFIND") return std::nullopt;
    const std::string self = request.target;
    return HostileReply{
        answer_text("207 Multi-Status",
                    fmt::format("<D:multistatus xmlns:D=\"DAV:\">"
                                "<D:response><D:href>{0}</D:href><D:resourcetype><D:collection/>"
                                "</D:resourcetype></D:response><D:response><D:href>{0}n/</D:href>"
                                "<D:resourcetype><D:collection/></D:resourcetype></D:response>"
                                "</D:multistatus>",
                                self))};
  };
  const auto list_with = [](std::function<void(WebDavClient&)> adjust) {
    return [=](HostileTest& t) -> std::string {
      WebDavClient client = t.client();
      adjust(client);
      auto listed = client.list_all();
      return listed ? std::string() : listed.error();
    };
  };
  const auto get_with = [](std::function<void(WebDavClient&)> adjust) {
    return [=](HostileTest& t) -> std::string {
      WebDavClient client = t.client();
      adjust(client);
      auto got = client.get("keep.txt", t.local / "keep.txt");
      return got ? std::string() : got.error();
    };
  };
  const HostileScript trickle_then_stall = [](const HostileRequest& request,
                                              Answer real) -> std::optional<HostileReply> {
    if (!is(request, "GET", "keep.txt")) return std::nullopt;
    const std::string whole = real();
    return HostileReply{whole.substr(0, whole.find("\r\n\r\n") + 4 + 3), /*hang=*/true};
  };
  auto seen_get = std::make_shared<std::atomic<bool>>(false);

  return {
      {"FolderDeleteSparesNamesTheListingSkips",
       {},
       [](HostileTest& t) {
         t.server().write_file("Sync/g/a\\b.txt", "odd name");
         fs::remove_all(t.local / "g");
       },
       "",
       {{"R g/z.txt", std::nullopt}}},
      {"LoginPageForTheListing",
       [](const HostileRequest& request, Answer) -> std::optional<HostileReply> {
         if (!is(request, "PROPFIND", "")) return std::nullopt;
         return HostileReply{answer_text("200 OK", "<html>Sign in</html>", "text/html")};
       },
       {},
       "PROPFIND : 200"},
      {"RemoteFolderMissing",
       [](const HostileRequest& request, Answer) -> std::optional<HostileReply> {
         if (!is(request, "PROPFIND", "")) return std::nullopt;
         return HostileReply{answer_text("404 Not Found", "")};
       },
       {},
       "the remote folder is missing"},
      {"ListingCutAfterItsStatusLine", cut_after_status_line("PROPFIND", "d/"), {}, "PROPFIND d: "},
      {"DownloadCutAfterItsStatusLine", cut_after_status_line("GET", "keep.txt"),
       remote_edit("keep.txt", "changed on the server"), "GET keep.txt: "},
      {"DownloadLongerThanDeclared",
       [](const HostileRequest& request, Answer real) -> std::optional<HostileReply> {
         if (!is(request, "GET", "keep.txt")) return std::nullopt;
         return HostileReply{
             std::regex_replace(real(), std::regex("Content-Length: \\d+"), "Content-Length: 4")};
       },
       remote_edit("keep.txt", "0123456789abcdef"), "GET keep.txt: 4 bytes received, 16 listed"},
      {"ListingRedirectedToAnotherServer",
       [](const HostileRequest& request, Answer) -> std::optional<HostileReply> {
         if (!is(request, "PROPFIND", "")) return std::nullopt;
         return HostileReply{
             "HTTP/1.1 307 Moved\r\nLocation: http://127.0.0.1:9/dav/\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n"};
       },
       {},
       "PROPFIND : redirected to another server, http://127.0.0.1:9"},
      {"UploadRedirectedWithinTheServer",
       [redirected = std::make_shared<bool>(false)](const HostileRequest& request,
                                                    Answer) -> std::optional<HostileReply> {
         if (!is(request, "PUT", "up.txt") || std::exchange(*redirected, true)) return std::nullopt;
         return HostileReply{fmt::format(
             "HTTP/1.1 307 Moved\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
             request.target)};
       },
       local_edit("up.txt", "uploaded after a redirect"),
       "",
       {{"R up.txt", "uploaded after a redirect"}}},
      {"CollectionWithItsOwnDeclaration",
       in_answers_to("PROPFIND", "<D:collection/>", "<D:collection xmlns:D=\"DAV:\"/>"),
       {},
       "",
       {},
       {},
       true},
      {"CollectionOpenAndClosed",
       in_answers_to("PROPFIND", "<D:collection/>", "<D:collection></D:collection>"),
       {},
       "",
       {},
       {},
       true},
      {"CollectionInTheDefaultNamespace",
       in_answers_to("PROPFIND", "<D:collection/>", "<collection xmlns=\"DAV:\"/>"),
       {},
       "",
       {},
       {},
       true},
      {"FolderRequestsNeedTheirSlash",
       [](const HostileRequest& request, Answer) -> std::optional<HostileReply> {
         const bool folder_method = request.method == "MKCOL" ||
                                    (request.method == "PROPFIND" &&
                                     request.head.find("\r\nDepth: 1") != std::string::npos) ||
                                    (request.method == "DELETE" && requested(request) == "d/e");
         if (!folder_method || request.target.ends_with('/')) return std::nullopt;
         return HostileReply{answer_text("409 Conflict", "")};
       },
       [](HostileTest& t) {
         fs::create_directories(t.local / "n");
         fs::remove_all(t.local / "d/e");
       },
       "",
       {{"R n", "<dir>"}, {"R d/e", std::nullopt}, {"R d/e/y.txt", std::nullopt}},
       {},
       true},
      {"NoEntityTags",
       [](const HostileRequest&, Answer real) -> std::optional<HostileReply> {
         return HostileReply{reframed(
             std::regex_replace(real(), std::regex("\r\nETag: [^\r]*"), ""), [](std::string body) {
               return std::regex_replace(body, std::regex("<lp1:getetag>[^<]*</lp1:getetag>"), "");
             })};
       },
       [](HostileTest& t) {
         // Same length, later time: only the time tells of the edit.
         t.write_remote("keep.txt", "KEEP");
         const fs::path file = t.server().path_of("Sync/keep.txt");
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
         t.write_local("d/x.txt", "edited here");
       },
       "",
       {{"L keep.txt", "KEEP"}, {"R d/x.txt", "edited here"}},
       {},
       true},
      {"UploadAnswered200",
       [](const HostileRequest& request, Answer real) -> std::optional<HostileReply> {
         if (request.method != "PUT") return std::nullopt;
         return HostileReply{
             std::regex_replace(real(), std::regex("^HTTP/1.1 20[14] [^\r]*"), "HTTP/1.1 200 OK")};
       },
       local_edit("keep.txt", "edited and uploaded"),
       "",
       {{"R keep.txt", "edited and uploaded"}}},
      {"DownloadKeepsPermissionBits",
       {},
       [](HostileTest& t) {
         fs::permissions(t.local / "keep.txt", fs::perms(0640));
         t.write_remote("keep.txt", "new server text");
         t.write_remote("fresh.txt", "new file");
       },
       "",
       {{"L keep.txt", "new server text"}, {"L fresh.txt", "new file"}},
       {},
       false,
       [](HostileTest& t) {
         struct stat kept, fresh;
         ASSERT_EQ(::stat((t.local / "keep.txt").c_str(), &kept), 0);
         ASSERT_EQ(::stat((t.local / "fresh.txt").c_str(), &fresh), 0);
         const mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(kept.st_mode & 0777, 0640u);
         EXPECT_EQ(fresh.st_mode & 0777, 0666u & ~mask);
       }},
      {"DownloadThatStalls",
       trickle_then_stall,
       remote_edit("keep.txt", "changed on the server"),
       "GET keep.txt: timed out, no data moved for 1 seconds",
       {},
       get_with([](WebDavClient& c) { c.limits.stall = std::chrono::seconds(1); })},
      {"DownloadCancelled",
       [seen_get, trickle_then_stall](const HostileRequest& request,
                                      Answer real) -> std::optional<HostileReply> {
         if (request.method == "GET") *seen_get = true;
         return trickle_then_stall(request, real);
       },
       remote_edit("keep.txt", "changed on the server"),
       "cancelled",
       {},
       get_with(
           [seen_get](WebDavClient& c) { c.cancelled = [seen_get] { return seen_get->load(); }; })},
      {"ListingCancelled",
       endless,
       {},
       "cancelled",
       {},
       [](HostileTest& t) -> std::string {
         WebDavClient client = t.client();
         int asked = 0;
         client.cancelled = [&asked] { return ++asked > 20; };
         auto listed = client.list_all();
         return listed ? std::string() : listed.error();
       }},
      {"EndlessFolders",
       endless,
       {},
       "folders nested deeper than 20 levels",
       {},
       list_with([](WebDavClient& c) { c.limits.max_depth = 20; })},
      {"EndlessEntries",
       endless,
       {},
       "the remote folder holds more than 5 entries",
       {},
       list_with([](WebDavClient& c) { c.limits.max_entries = 5; })},
      {"ListingLargerThanTheCap",
       {},
       {},
       "PROPFIND : the answer is larger than 1024 bytes",
       {},
       list_with([](WebDavClient& c) { c.limits.max_answer = 1024; })},
      {"ListingDeclaredLargerThanTheCap",
       [](const HostileRequest& request, Answer) -> std::optional<HostileReply> {
         if (!is(request, "PROPFIND", "")) return std::nullopt;
         return HostileReply{"HTTP/1.1 207 Multi-Status\r\nContent-Length: 629145600\r\n\r\n<D:",
                             /*hang=*/true};
       },
       {},
       "PROPFIND : the answer is larger than 536870912 bytes",
       {},
       list_with([](WebDavClient&) {})},
  };
}

TEST_F(HostileTest, NothingButThePlantedItemChanges) {
  for (const HostileCase& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(local);
    remove_remote("");
    start_server();
    script = c.script;
    scripted = c.from_the_start;
    write_local("keep.txt", "keep");
    write_local("d/x.txt", "x");
    write_local("d/e/y.txt", "y");
    write_local("g/z.txt", "z");
    ASSERT_EQ(pass(), "");
    if (c.plant) c.plant(*this);
    const Tree local_before = tree_of(local);
    const Tree remote_before = tree_of(server().path_of("Sync"));

    scripted = true;
    const std::string error = c.run ? c.run(*this) : pass();
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    Tree local_expected = local_before;
    Tree remote_expected = remote_before;
    for (const auto& [side_path, content] : c.changed) {
      Tree& expected = side_path.starts_with("L ") ? local_expected : remote_expected;
      if (content) {
        expected[side_path.substr(2)] = *content;
      } else {
        expected.erase(side_path.substr(2));
      }
    }
    EXPECT_EQ(tree_of(local), local_expected);
    EXPECT_EQ(tree_of(server().path_of("Sync")), remote_expected);
    if (c.check) c.check(*this);
    hostile.reset();
    config.server_url = server().base_url;
  }
}

}  // namespace
}  // namespace vantu::sync
