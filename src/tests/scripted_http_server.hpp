#pragma once

// An HTTP server on 127.0.0.1 that answers each path with bytes given beforehand, one request per
// connection, and records the paths asked for. A path may be made silent: its connections are
// accepted and held open without an answer.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "tests/support/test_http.hpp"

namespace vantu::app::testing {

// A whole answer: status line, Content-Length, `headers` (whole lines), "Connection: close", body.
inline std::string http_answer(std::string_view status_line, std::string_view body,
                               std::string_view headers = {}) {
  return "HTTP/1.1 " + std::string(status_line) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(headers) +
         "Connection: close\r\n\r\n" + std::string(body);
}

// An answer without a declared length: the body ends with the connection.
inline std::string http_answer_until_close(std::string_view status_line, std::string_view body) {
  return "HTTP/1.1 " + std::string(status_line) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

class ScriptedHttpServer {
 public:
  ScriptedHttpServer()
      : server_("scripted HTTP server", [this](base::UniqueFd& client) { handle(client); }) {}
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // Paths without an answer get 404 Not Found.
  void answer(std::string path, std::string raw) {
    std::lock_guard lock(mutex_);
    answers_[std::move(path)] = std::move(raw);
  }
  void stay_silent(std::string path) {
    std::lock_guard lock(mutex_);
    silent_.insert(std::move(path));
  }

  std::string origin() const { return server_.origin(); }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  void handle(base::UniqueFd& client) {
    vantu::testing::SocketReader reader{client.get()};
    const auto head = reader.read_head();
    if (!head) return;
    const std::string path = vantu::testing::request_target(*head);
    std::string raw = http_answer("404 Not Found", "not found");
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(path);
      if (silent_.contains(path)) {
        held_.push_back(std::move(client));
        return;
      }
      if (auto found = answers_.find(path); found != answers_.end()) raw = found->second;
    }
    (void)base::send_all(client.get(), raw);
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::set<std::string> silent_;
  std::vector<std::string> requested_;
  std::vector<base::UniqueFd> held_;  // only the serving thread adds; closed after it ended
  // Last, so that its thread ends before the rest goes.
  vantu::testing::LoopbackServer server_;
};

}  // namespace vantu::app::testing
