#pragma once

// A server with one fixed raw answer, for statuses and breaks Apache never gives.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantu::sync::testing {

// An HTTP server on 127.0.0.1 that answers every request with the same raw bytes and then
// closes the connection: for statuses Apache does not give and for answers that break off.
struct FixedAnswerServer {
  explicit FixedAnswerServer(std::string answer);
  FixedAnswerServer(const FixedAnswerServer&) = delete;
  FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;
  ~FixedAnswerServer();

  std::string base_url() const;
  // The head of every request received so far (request line and headers).
  std::vector<std::string> request_heads() const;

 private:
  void serve();

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace vantu::sync::testing
