#pragma once

// Percent-decoding of URL text.

#include <string>
#include <string_view>

namespace vantu::base {

// Each "%" followed by two hex digits of either case becomes that byte; everything else, a "%"
// without two digits after it and "+" included, stays as it is. The result is bytes.
std::string percent_decode(std::string_view text);

// percent_decode read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string percent_decode_utf8(std::string_view text);

}  // namespace vantu::base
