#include "sync/tests/hostile_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/support/loopback_listener.hpp"

#include <fmt/format.h>
#include <cstdlib>
#include <string_view>

#include "base/ascii.hpp"

namespace vantu::sync::testing {
namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string read_to_close(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

// The request's head with "Connection: close" and without "Expect", so the upstream server
// answers at once and closes when done.
std::string forwarded_head(const std::string& head) {
  std::string out;
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    const std::string name = base::ascii_lower(line.substr(0, line.find(':')));
    if (at == 0 || (name != "connection" && name != "expect")) out += line + "\r\n";
    at = end + 2;
  }
  return out + "Connection: close\r\n\r\n";
}

std::string ask_upstream(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send_all(fd, request))
    answer = read_to_close(fd);
  if (fd >= 0) ::close(fd);
  return answer;
}

// Waits, bounded, until the client closes its end.
void hold_until_closed(int fd) {
  char buffer[4096];
  for (int waited = 0; waited < 60; ++waited) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 1000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

}  // namespace

HostileServer::HostileServer(int upstream_port, HostileScript script)
    : upstream_port_(upstream_port), script_(std::move(script)) {
  const auto listener = vantu::testing::listen_on_loopback("hostile server");
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

HostileServer::~HostileServer() {
  ::shutdown(listener_, SHUT_RDWR);
  if (int fd = current_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string HostileServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<std::string> HostileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HostileServer::serve() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    current_ = fd;
    handle(fd);
    current_ = -1;
    ::close(fd);
  }
}

void HostileServer::handle(int fd) {
  std::string data;
  char buffer[65536];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  HostileRequest request;
  request.head = data.substr(0, head_end);
  std::string body = data.substr(head_end + 4);
  const size_t method_end = request.head.find(' ');
  const size_t target_end = request.head.find(' ', method_end + 1);
  request.method = request.head.substr(0, method_end);
  request.target = request.head.substr(method_end + 1, target_end - method_end - 1);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.method + " " + request.target);
  }
  const std::string fields = base::ascii_lower(request.head);
  size_t length = 0;
  if (size_t at = fields.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoull(fields.c_str() + at + 17, nullptr, 10);
  const bool expects = fields.find("\r\nexpect: 100-continue") != std::string::npos;

  // The body is read only when the request goes on, as a server that refuses early would.
  auto read_body = [&] {
    if (expects && body.size() < length) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < length) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      body.append(buffer, static_cast<size_t>(n));
    }
  };
  if (!expects) read_body();
  std::optional<std::string> real;
  auto real_answer = [&]() -> std::string {
    if (!real) {
      read_body();
      real = ask_upstream(upstream_port_, forwarded_head(request.head) + body);
    }
    return *real;
  };
  std::optional<HostileReply> reply = script_ ? script_(request, real_answer) : std::nullopt;
  if (!reply) reply = HostileReply{real_answer()};
  send_all(fd, reply->bytes);
  if (reply->hang) {
    hold_until_closed(fd);
  } else {
    ::shutdown(fd, SHUT_WR);
    hold_until_closed(fd);
  }
}

}  // namespace vantu::sync::testing
