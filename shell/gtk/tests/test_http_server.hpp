#pragma once

// A small HTTP/1.0 file server on 127.0.0.1 for the web-view tests: GET only, one request per
// connection, files from one folder, 404 for anything else.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/write_all.hpp"
#include "tests/support/test_http.hpp"

namespace vantu::shell::testing {

class TestHttpServer {
 public:
  explicit TestHttpServer(std::filesystem::path root)
      : root_(std::move(root)),
        server_("test HTTP server", [this](base::UniqueFd& client) { answer(client.get()); }) {}
  int port() const { return server_.port(); }
  std::string url(std::string_view path) const { return server_.origin() + std::string(path); }

 private:
  void answer(int client) {
    vantu::testing::SocketReader reader{client};
    const auto head = reader.read_head();
    if (!head) return;
    std::istringstream line(head->substr(0, head->find("\r\n")));
    std::string method, target;
    line >> method >> target;
    const auto file = root_ / std::filesystem::path(target).relative_path();
    std::string status = "404 Not Found", body = "not found", type = "text/plain";
    if (method == "GET" && target.find("..") == std::string::npos &&
        std::filesystem::is_regular_file(file)) {
      std::ifstream in(file, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), {});
      status = "200 OK";
      type = "text/html; charset=utf-8";
    }
    (void)base::send_all(client, "HTTP/1.0 " + status + "\r\nContent-Type: " + type +
                                     "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body);
  }

  std::filesystem::path root_;
  // Last, so that its thread ends before the rest goes.
  vantu::testing::LoopbackServer server_;
};

}  // namespace vantu::shell::testing
