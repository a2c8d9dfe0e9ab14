#include "sync/tests/webdav_fixed_server.hpp"

#include <sys/socket.h>

#include "base/write_all.hpp"

namespace vantu::sync::testing {
namespace {

using vantu::testing::SocketReader;

// Reads the head and, when it declares one, the body, so the client is never cut off mid-send.
std::string read_request(SocketReader& reader) {
  auto head = reader.read_head();
  if (!head) return std::move(reader.pending);
  const size_t body_length = vantu::testing::content_length(*head);
  if (vantu::testing::expects_continue(*head))
    (void)base::send_all(reader.fd, "HTTP/1.1 100 Continue\r\n\r\n");
  while (reader.pending.size() < body_length && reader.fill()) {
  }
  return *head;
}

}  // namespace

FixedAnswerServer::FixedAnswerServer(std::string answer)
    : answer_(std::move(answer)),
      server_("fixed answer server", [this](base::UniqueFd& connection) { serve(connection); }) {}

std::string FixedAnswerServer::base_url() const {
  return server_.origin();
}

std::vector<std::string> FixedAnswerServer::request_heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void FixedAnswerServer::serve(base::UniqueFd& connection) {
  SocketReader reader{connection.get()};
  std::string head = read_request(reader);
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  (void)base::send_all(connection.get(), answer_);
  ::shutdown(connection.get(), SHUT_WR);
}

}  // namespace vantu::sync::testing
