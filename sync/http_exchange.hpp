#pragma once

// One HTTP exchange over libcurl: the handle reused between requests, the answer's head watched,
// time-outs and cancelling, redirects followed by hand within the server. The WebDAV verbs build
// on it; nothing outside the client includes it.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/http_request.hpp"
#include "sync/result.hpp"

namespace vantu::sync {

// A client's libcurl handle, which keeps its connections alive between requests.
struct CurlHandle {
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  CurlHandle() = default;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// What one attempt of a request saw of its answer's head, and how far its transfer has come.
struct RequestWatch {
  std::string_view name;  // "GET a.txt": how errors begin
  const std::function<bool()>* cancelled = nullptr;
  std::chrono::seconds stall{0};  // 0: the request is bounded as a whole instead

  bool head_complete = false;
  bool informational = false;
  std::optional<uint64_t> content_length;
  bool chunked = false;
  std::string date;

  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  curl_off_t moved_total = 0;
  std::string error;

  // Called by the body callbacks, which may have slept in a limiter in between.
  void moved() { last_move = std::chrono::steady_clock::now(); }
  bool framed() const { return content_length.has_value() || chunked; }
};

// One request as its verb sends it: how its errors begin, how its body is handled, and what its
// last attempt saw.
struct Exchange {
  std::string name;
  bool transfer = false;  // a file body: bounded by stalls, not as a whole
  // Sets the body handling of each attempt on the handle.
  std::function<void(CURL*, RequestWatch&)> setup;
  // Set by the body callbacks; it wins over the transport's text.
  const std::string* sink_error = nullptr;
  // Whether a redirect may be followed by sending the same body again.
  std::function<bool()> can_resend;
  RequestWatch watch;
  // When the final answer was given, in seconds since 1970 (see Answer::answered_at).
  int64_t answered_at = 0;
};

// What bounds every exchange of one client.
struct ExchangeLimits {
  std::string origin;             // of the server: redirects lead only there
  std::chrono::seconds stall{0};  // a file transfer that moves nothing this long ends
  const std::function<bool()>* cancelled = nullptr;  // asked during the request
};

// Sends `prepared`, following redirects within the origin, the exchange's `setup` adding the
// body handling of each attempt; the final status, or an error naming `path`. A request bounded
// as a whole, and the wait for any answer's head, end after 600 seconds.
Result<long> perform_exchange(CurlHandle& http, const PreparedRequest& prepared,
                              std::string_view path, Exchange& exchange,
                              const ExchangeLimits& limits);

// Closes the handle's connections, so that what a failed request left on one is never read.
void drop_connection(CurlHandle& http);

long response_status(CURL* easy);

}  // namespace vantu::sync
