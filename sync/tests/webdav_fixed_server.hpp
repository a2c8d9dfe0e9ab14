#pragma once

// A server with one fixed raw answer, for statuses and breaks Apache never gives.

#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "tests/support/test_http.hpp"

namespace vantu::sync::testing {

// An HTTP server on 127.0.0.1 that answers every request with the same raw bytes and then
// closes the connection: for statuses Apache does not give and for answers that break off.
struct FixedAnswerServer {
  explicit FixedAnswerServer(std::string answer);
  FixedAnswerServer(const FixedAnswerServer&) = delete;
  FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;
  ~FixedAnswerServer() = default;

  std::string base_url() const;
  // The head of every request received so far (request line and headers).
  std::vector<std::string> request_heads() const;

 private:
  void serve(base::UniqueFd& connection);

  std::string answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  // Last, so that its thread ends before the rest goes.
  vantu::testing::LoopbackServer server_;
};

}  // namespace vantu::sync::testing
