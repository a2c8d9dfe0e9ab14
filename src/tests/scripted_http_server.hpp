#pragma once

// An HTTP server on 127.0.0.1 that answers each path with bytes given beforehand, one request per
// connection, and records the paths asked for. A path may be made silent: its connections are
// accepted and held open without an answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "tests/support/loopback_listener.hpp"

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
  ScriptedHttpServer() {
    const auto listener = vantu::testing::listen_on_loopback("scripted HTTP server");
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;
  ~ScriptedHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (int held : held_)
      ::close(held);
  }

  // Paths without an answer get 404 Not Found.
  void answer(std::string path, std::string raw) {
    std::lock_guard lock(mutex_);
    answers_[std::move(path)] = std::move(raw);
  }
  void stay_silent(std::string path) {
    std::lock_guard lock(mutex_);
    silent_.insert(std::move(path));
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      if (!handle(client)) ::close(client);
    }
  }

  // False when the connection is done with; true when it is held open.
  bool handle(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    std::string raw = http_answer("404 Not Found", "not found");
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(path);
      if (silent_.contains(path)) {
        held_.push_back(client);
        return true;
      }
      if (auto found = answers_.find(path); found != answers_.end()) raw = found->second;
    }
    for (std::size_t sent = 0; sent < raw.size();) {
      const ssize_t n = ::send(client, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return false;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::set<std::string> silent_;
  std::vector<std::string> requested_;
  std::vector<int> held_;  // only the serving thread adds, only after it ended is it read
  std::thread thread_;
};

}  // namespace vantu::app::testing
