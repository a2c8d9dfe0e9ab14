#pragma once

// Text helpers of the sync commands.

#include <string>
#include <string_view>

namespace vantu::app {

// Without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The text as valid UTF-8: each byte that starts no well-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace vantu::app
