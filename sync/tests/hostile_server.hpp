#pragma once

// A scripted server in front of Apache, for answers no real server gives.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_http.hpp"

namespace vantu::sync::testing {

// One request as the hostile server received it.
struct HostileRequest {
  std::string method;
  std::string target;  // as sent, e.g. "/dav/files/ann%2Bsync%40example.test/Sync/"
  std::string head;    // request line and fields
};

// What the server sends instead of the real answer.
struct HostileReply {
  std::string bytes;
  bool hang = false;  // after the bytes, hold the connection until the client gives up
};

// Asked for each request; none passes it through. `real_answer` forwards it and gives the
// upstream server's whole answer, to be altered.
using HostileScript = std::function<std::optional<HostileReply>(
    const HostileRequest& request, const std::function<std::string()>& real_answer)>;

// An HTTP server on 127.0.0.1 in front of an upstream server (the Apache fixture) that answers
// as its script says: made-up, cut, stretched or rewritten answers. One request per connection.
struct HostileServer {
  HostileServer(int upstream_port, HostileScript script);
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;
  ~HostileServer() = default;

  std::string base_url() const;
  // "METHOD target" of every request so far.
  std::vector<std::string> requests() const;

 private:
  void handle(int fd);

  int upstream_port_;
  HostileScript script_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  // Last, so that its thread ends before the rest goes.
  vantu::testing::LoopbackServer server_;
};

}  // namespace vantu::sync::testing
