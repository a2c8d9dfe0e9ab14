#include "src/remote.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "src/settings.hpp"
#include "src/tests/scripted_http_server.hpp"
#include "src/tests/settings_fixture.hpp"

namespace vantu::app {
namespace {

using shell::Json;
using testing::http_answer;
using testing::http_answer_until_close;
using testing::ScriptedHttpServer;

const std::string kHealthy = R"({"status":"ok"})";

// A JSON object text of exactly `size` bytes.
std::string json_object_of_size(std::size_t size) {
  const std::string frame = R"({"pad":""})";
  return R"({"pad":")" + std::string(size - frame.size(), 'x') + R"("})";
}

std::string not_vantu(std::string_view health, std::string_view config) {
  return fmt::format("not a Vantu server? (/healthz answered {}, /api/v1/config {})", health,
                     config);
}

struct ProbeCase {
  std::string name;
  std::optional<std::string> health;  // none: 404
  std::optional<std::string> config;  // none: 404
  std::optional<std::string> error;   // none: the probe succeeds
  bool asks_config;
};

TEST(ProbeOrigin, JudgesTheAnswersOfBothRequests) {
  const ProbeCase cases[] = {
      {"healthy", http_answer("200 OK", kHealthy), std::nullopt, std::nullopt, false},
      {"healthy with other formatting", http_answer("200 OK", " {\n  \"status\" : \"ok\" }\n"),
       std::nullopt, std::nullopt, false},
      {"any 2xx", http_answer("299 Fine", kHealthy), std::nullopt, std::nullopt, false},
      {"extra member", http_answer("200 OK", R"({"status":"ok","version":"x"})"), std::nullopt,
       not_vantu("200 OK", "404 Not Found"), true},
      {"other value", http_answer("200 OK", R"({"status":"OK"})"),
       http_answer("200 OK", R"({"name":"server"})"), std::nullopt, true},
      {"not an object", http_answer("200 OK", R"([{"status":"ok"}])"), std::nullopt,
       not_vantu("200 OK", "404 Not Found"), true},
      {"no content", http_answer("204 No Content", ""), http_answer("200 OK", "{}"), std::nullopt,
       true},
      {"health body cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + kHealthy,
       http_answer("200 OK", "{}"), std::nullopt, true},
      {"health body too large", http_answer("200 OK", kHealthy + std::string(16384, ' ')),
       std::nullopt, not_vantu("200 OK", "404 Not Found"), true},
      {"healthy but not found", http_answer("404 Not Found", kHealthy), std::nullopt,
       not_vantu("404 Not Found", "404 Not Found"), true},
      {"both redirect", http_answer("301 Moved Permanently", "", "Location: /moved\r\n"),
       http_answer("301 Moved Permanently", "", "Location: /moved\r\n"),
       not_vantu("301 Moved Permanently", "301 Moved Permanently"), true},
      {"config array", std::nullopt, http_answer("200 OK", "[1, 2]"),
       not_vantu("404 Not Found", "200 OK"), true},
      {"config not json", std::nullopt, http_answer("200 OK", "<html></html>"),
       not_vantu("404 Not Found", "200 OK"), true},
      {"config created", std::nullopt, http_answer("201 Created", "{}"),
       not_vantu("404 Not Found", "201 Created"), true},
      {"config declared above the limit", std::nullopt,
       http_answer("200 OK", json_object_of_size(20000)), not_vantu("404 Not Found", "200 OK"),
       true},
      {"config of exactly the limit", std::nullopt,
       http_answer("200 OK", json_object_of_size(16384)), std::nullopt, true},
      {"config undeclared above the limit", std::nullopt,
       http_answer_until_close("200 OK", json_object_of_size(16385)),
       not_vantu("404 Not Found", "200 OK"), true},
      {"config undeclared within the limit", std::nullopt,
       http_answer_until_close("200 OK", json_object_of_size(16384)), std::nullopt, true},
      {"config deeply nested", std::nullopt, http_answer("200 OK", std::string(16000, '[')),
       not_vantu("404 Not Found", "200 OK"), true},
      {"unregistered statuses", http_answer("599 Odd", kHealthy),
       http_answer("299 Odd", R"({"a":1})"),
       not_vantu("599 <unknown status code>", "299 <unknown status code>"), true},
      {"server errors", http_answer("503 Service Unavailable", ""),
       http_answer("502 Bad Gateway", ""), not_vantu("503 Service Unavailable", "502 Bad Gateway"),
       true},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    if (c.health) server.answer("/healthz", *c.health);
    if (c.config) server.answer("/api/v1/config", *c.config);
    auto probed = probe_origin(server.origin());
    if (c.error) {
      EXPECT_EQ(probed, std::unexpected(*c.error));
    } else {
      EXPECT_TRUE(probed.has_value()) << probed.error();
    }
    const std::vector<std::string> asked =
        c.asks_config ? std::vector<std::string>{"/healthz", "/api/v1/config"}
                      : std::vector<std::string>{"/healthz"};
    EXPECT_EQ(server.requested(), asked);
  }
}

// A port on 127.0.0.1 that nothing listens on: bound but never listening, so that no other
// process can take it while the test holds the socket.
struct ClosedPort {
  base::UniqueFd socket;
  int port = 0;
};

ClosedPort closed_port() {
  ClosedPort closed{base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!closed.socket ||
      ::bind(closed.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(closed.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ADD_FAILURE() << "no loopback port to leave closed: " << std::strerror(errno);
  closed.port = ntohs(address.sin_port);
  return closed;
}

TEST(ProbeOrigin, RefusedConnectionCannotReachTheServer) {
  const ClosedPort closed = closed_port();
  const int port = closed.port;
  auto probed = probe_origin(fmt::format("http://127.0.0.1:{}", port));
  ASSERT_FALSE(probed.has_value());
  EXPECT_TRUE(probed.error().starts_with("could not reach server: ")) << probed.error();
  EXPECT_NE(probed.error().find(std::to_string(port)), std::string::npos) << probed.error();
}

TEST(ProbeOrigin, SilentServerTimesOutAndIsNotAskedAgain) {
  ScriptedHttpServer server;
  server.stay_silent("/healthz");
  auto probed = probe_origin(server.origin());
  ASSERT_FALSE(probed.has_value());
  EXPECT_TRUE(probed.error().starts_with("could not reach server: ")) << probed.error();
  EXPECT_NE(probed.error().find("timed out"), std::string::npos) << probed.error();
  EXPECT_EQ(server.requested(), std::vector<std::string>{"/healthz"});
}

TEST(ProbeServer, AnswersTheProbeResult) {
  ScriptedHttpServer good;
  good.answer("/healthz", http_answer("200 OK", kHealthy));
  ScriptedHttpServer bad;
  const std::string bad_error = not_vantu("404 Not Found", "404 Not Found");

  EXPECT_EQ(probe_server(" \t").dump(),
            R"({"ok":false,"normalizedOrigin":"","error":"server URL is empty"})");
  EXPECT_EQ(probe_server("HTTP://" + good.origin().substr(7) + "/some/page?x").dump(),
            Json({{"ok", true}, {"normalizedOrigin", good.origin()}}).dump());
  EXPECT_EQ(probe_server(bad.origin()).dump(),
            Json({{"ok", false}, {"normalizedOrigin", bad.origin()}, {"error", bad_error}}).dump());
}

class RemoteSetServerUrlTest : public testing::SettingsFixture {};

TEST_F(RemoteSetServerUrlTest, GoodServerIsStoredAndTheProgramRestarts) {
  ScriptedHttpServer server;
  server.answer("/healthz", http_answer("200 OK", kHealthy));
  write_stored(R"({"serverUrl": "https://old.example", "closeToTray": false, "theme": 1})");
  build();

  EXPECT_TRUE(set_server_url(app_.handle(), server.origin() + "/login/").has_value());
  EXPECT_EQ(app_.fake->restart_calls(), 1);
  const Settings expected{server.origin(), false, false, true, true};
  EXPECT_EQ(load_settings(app_.handle()), expected);
  const Json saved = read_stored();
  EXPECT_EQ(saved["serverUrl"], server.origin());
  EXPECT_EQ(saved["theme"], 1);
}

TEST_F(RemoteSetServerUrlTest, FailureAnswersTheErrorAndChangesNothing) {
  ScriptedHttpServer bad;
  bad.answer("/healthz", http_answer("500 Internal Server Error", ""));
  const std::string before = R"({"serverUrl": "https://old.example", "closeToTray": false})";
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {bad.origin(), not_vantu("500 Internal Server Error", "404 Not Found")},
      {"ftp://" + bad.origin().substr(7), "unsupported scheme \"ftp\" \u2014 use http(s)"},
      {"  ", "server URL is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    write_stored(before);
    build();
    EXPECT_EQ(set_server_url(app_.handle(), c.url), std::unexpected(c.error));
    EXPECT_EQ(app_.fake->restart_calls(), 0);
    EXPECT_EQ(load_settings(app_.handle()),
              (Settings{"https://old.example", false, false, true, true}));
    EXPECT_EQ(stored_text(), before);
  }
  EXPECT_EQ(bad.requested(), (std::vector<std::string>{"/healthz", "/api/v1/config"}));
}

}  // namespace
}  // namespace vantu::app
