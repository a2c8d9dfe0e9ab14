#include "sync/tests/hostile_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "base/ascii.hpp"
#include "base/write_all.hpp"

namespace vantu::sync::testing {
namespace {

using base::send_all;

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
  const base::UniqueFd fd(vantu::testing::connect_to_loopback(port));
  if (!fd || !send_all(fd.get(), request)) return {};
  return read_to_close(fd.get());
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
    : upstream_port_(upstream_port),
      script_(std::move(script)),
      server_("hostile server", [this](base::UniqueFd& connection) { handle(connection.get()); }) {}

std::string HostileServer::base_url() const {
  return server_.origin();
}

std::vector<std::string> HostileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HostileServer::handle(int fd) {
  vantu::testing::SocketReader reader{fd};
  auto head = reader.read_head();
  if (!head) return;
  HostileRequest request;
  request.head = std::move(*head);
  std::string& body = reader.pending;
  request.method = request.head.substr(0, request.head.find(' '));
  request.target = vantu::testing::request_target(request.head);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.method + " " + request.target);
  }
  const size_t length = vantu::testing::content_length(request.head);
  const bool expects = vantu::testing::expects_continue(request.head);

  // The body is read only when the request goes on, as a server that refuses early would.
  auto read_body = [&] {
    if (expects && body.size() < length) (void)send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < length && reader.fill()) {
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
  (void)send_all(fd, reply->bytes);
  if (reply->hang) {
    hold_until_closed(fd);
  } else {
    ::shutdown(fd, SHUT_WR);
    hold_until_closed(fd);
  }
}

}  // namespace vantu::sync::testing
