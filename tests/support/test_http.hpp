#pragma once

// The socket work the tests' small HTTP servers and proxies share: accepting on a loopback
// listener on a thread of its own, reading a request's head, and connecting onwards.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/ascii.hpp"
#include "base/unique_fd.hpp"
#include "tests/support/loopback_listener.hpp"

namespace vantu::testing {

// The next connection on `listener`; -1 once the listener is shut down.
inline int accept_connection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) return fd;
  }
}

// A connection to 127.0.0.1:`port`; -1 when there is none.
inline int connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One socket with what was read from it but not yet used.
struct SocketReader {
  int fd = -1;
  std::string pending;

  // One more read into `pending`; false at the end or on an error.
  bool fill() {
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // The head up to (not including) the blank line, taken from `pending`; none when the peer
  // closed first.
  std::optional<std::string> read_head() {
    for (;;) {
      if (std::size_t end = pending.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);
        return head;
      }
      if (!fill()) return std::nullopt;
    }
  }
};

// The target of a request head: "/a" for "GET /a HTTP/1.1".
inline std::string request_target(std::string_view head) {
  const std::size_t start = head.find(' ') + 1;
  return std::string(head.substr(start, head.find(' ', start) - start));
}

// The Content-Length of a head; 0 without one.
inline std::size_t content_length(std::string_view head) {
  const std::string fields = base::ascii_lower(head);
  const std::size_t at = fields.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::strtoull(fields.c_str() + at + 17, nullptr, 10);
}

inline bool expects_continue(std::string_view head) {
  return base::ascii_lower(head).find("\r\nexpect: 100-continue") != std::string::npos;
}

// A loopback listener whose thread hands each connection to `serve`, one at a time, until the
// server goes. The connection is closed after `serve` unless it took it over (release()). Going
// also shuts down the connection being served, so that a server holding one open never keeps
// its owner waiting.
class LoopbackServer {
 public:
  using Serve = std::function<void(base::UniqueFd&)>;

  LoopbackServer(const char* who, Serve serve) : serve_(std::move(serve)) {
    const auto listener = listen_on_loopback(who);
    listener_ = base::UniqueFd(listener.fd);
    port_ = listener.port;
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (const int fd = current_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void run() {
    for (;;) {
      base::UniqueFd connection(accept_connection(listener_.get()));
      if (!connection) return;
      current_ = connection.get();
      serve_(connection);
      current_ = -1;
    }
  }

  Serve serve_;
  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> current_{-1};
  std::thread thread_;
};

}  // namespace vantu::testing
