#pragma once

// Times as HTTP and WebDAV write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::sync {

// Seconds since 1970 of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form servers
// send in Date and getlastmodified; none for any other text.
std::optional<int64_t> parse_http_date(std::string_view text);

}  // namespace vantu::sync
