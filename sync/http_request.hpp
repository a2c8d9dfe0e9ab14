#pragma once

// An HTTP request as the WebDAV client builds it, and the answer of one sent without a body sink.

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::sync {

// A request made by WebDavClient::request: method, URL and headers ("Name: value"), the
// Authorization header already among them. Callers add headers, then send it.
struct PreparedRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
};

// The final answer of a request sent without a body sink.
struct Answer {
  long status = 0;
  std::string body;  // read only when asked for and the status is below 300
  // Seconds since 1970: the answer's Date, or where it has none that reads, the client's clock
  // when the request went out.
  int64_t answered_at = 0;
};

}  // namespace vantu::sync
