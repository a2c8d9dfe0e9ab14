#pragma once

// An HTTP server on 127.0.0.1 that holds its answer until told to send it: for a credential test
// that is still running while the test does something else.

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "tests/support/test_http.hpp"

namespace vantu::app::testing {

class HeldAnswerServer {
 public:
  HeldAnswerServer()
      : server_("held answer server", [this](base::UniqueFd& connection) { serve(connection); }) {}
  HeldAnswerServer(const HeldAnswerServer&) = delete;
  HeldAnswerServer& operator=(const HeldAnswerServer&) = delete;
  // A request still held is answered, so that the server's thread can end.
  ~HeldAnswerServer() { release(); }

  std::string base_url() const { return server_.origin(); }

  // Whether a request has arrived and waits for its answer.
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
  void serve(base::UniqueFd& connection) {
    vantu::testing::SocketReader reader{connection.get()};
    if (!reader.read_head()) return;
    {
      std::unique_lock lock(mutex_);
      holding_ = true;
      changed_.wait(lock, [&] { return released_; });
    }
    // The client may have given up already; a refused send is what such a client sees.
    if (auto sent = base::send_all(
            connection.get(),
            "HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        !sent)
      std::fprintf(stderr, "held answer not sent: %s\n", std::strerror(sent.error()));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  // Last, so that its thread ends before the rest goes.
  vantu::testing::LoopbackServer server_;
};

}  // namespace vantu::app::testing
