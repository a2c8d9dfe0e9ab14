#include "sync/tests/webdav_fixed_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/support/loopback_listener.hpp"

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/ascii.hpp"

namespace vantu::sync::testing {
namespace {

// Reads the head and, when it declares one, the body, so the client is never cut off mid-send.
std::string read_request(int fd) {
  std::string data;
  char buffer[65536];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  std::string head = data.substr(0, head_end);
  size_t body_length = 0;
  if (size_t at = base::ascii_lower(head).find("\r\ncontent-length:"); at != std::string::npos)
    body_length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  if (base::ascii_lower(head).find("\r\nexpect: 100-continue") != std::string::npos) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    ::send(fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
  }
  size_t received = data.size() - head_end - 4;
  while (received < body_length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  return head;
}

}  // namespace

FixedAnswerServer::FixedAnswerServer(std::string answer) : answer_(std::move(answer)) {
  const auto listener = vantu::testing::listen_on_loopback("fixed answer server");
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

FixedAnswerServer::~FixedAnswerServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string FixedAnswerServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<std::string> FixedAnswerServer::request_heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void FixedAnswerServer::serve() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head = read_request(fd);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    size_t sent = 0;
    while (sent < answer_.size()) {
      ssize_t n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace vantu::sync::testing
