#pragma once

// A one-request HTTP server on 127.0.0.1 that holds its answer until told to send it: for a
// credential test that is still running while the test does something else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include "tests/support/loopback_listener.hpp"

namespace vantu::app::testing {

class HeldAnswerServer {
 public:
  HeldAnswerServer() {
    const auto listener = vantu::testing::listen_on_loopback("held answer server", 1);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  HeldAnswerServer(const HeldAnswerServer&) = delete;
  HeldAnswerServer& operator=(const HeldAnswerServer&) = delete;
  ~HeldAnswerServer() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Whether the request has arrived and waits for its answer.
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }

  // Sends "207 Multi-Status", the answer of a passed credential test.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    {
      std::unique_lock lock(mutex_);
      holding_ = true;
      changed_.wait(lock, [&] { return released_; });
    }
    const std::string answer =
        "HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The client may have given up already; a refused write is what such a client sees.
    if (::write(connection, answer.data(), answer.size()) < 0)
      std::fprintf(stderr, "held answer not sent: %s\n", std::strerror(errno));
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace vantu::app::testing
