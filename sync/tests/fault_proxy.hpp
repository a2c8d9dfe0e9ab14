#pragma once

// A proxy that fails chosen or random requests, to show a pass survives broken exchanges.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantu::sync::testing {

// How a chosen request fails.
enum class FaultKind {
  Status500,      // answered "500" by the proxy, never forwarded
  DropMidAnswer,  // forwarded; the answer is cut off mid-body with a reset
  ShortBody,      // forwarded; fewer body bytes than declared, then an orderly close
  DropMidUpload,  // half the request body reaches the server, then both connections close
};

const char* fault_name(FaultKind kind);

// Fails the nth request (1-based; 0 = every one) whose method equals `method` (empty: any) and
// whose target contains `path_part`.
struct FaultRule {
  std::string method;
  std::string path_part;
  unsigned occurrence = 1;
  FaultKind kind = FaultKind::Status500;
};

// An HTTP/1.1 proxy on 127.0.0.1 in front of one upstream server, for clients that take it as
// their server URL. Requests pass through unchanged (answers are re-framed with a Content-Length)
// unless a rule or the random mode picks them for a fault.
struct FaultProxy {
  explicit FaultProxy(int upstream_port);
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;
  ~FaultProxy();

  std::string base_url() const;

  void add_rule(FaultRule rule);
  // Fails each request with probability `p`, the kind drawn from those that fit the request.
  void fail_randomly(double p, uint64_t seed);
  // Ends every rule and the random mode; requests pass through from now on.
  void stop_faults();

  // "GET /dav/... -> ShortBody" for every fault carried out so far.
  std::vector<std::string> faults_done() const;

 private:
  void serve();
  void handle(int client_fd);
  std::optional<FaultKind> choose(const std::string& method, const std::string& target,
                                  bool has_body);

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::vector<unsigned> rule_hits_;
  double probability_ = 0;
  std::mt19937_64 rng_;
  std::vector<std::string> done_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The port of an "http://127.0.0.1:<port>" URL.
int port_of(const std::string& base_url);

}  // namespace vantu::sync::testing
