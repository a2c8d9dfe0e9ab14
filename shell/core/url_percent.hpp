#pragma once

// Percent-encoding used by the URL parser.

#include <string>
#include <string_view>

namespace vantu::shell {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends byte c, as "%XX" when it belongs to set. Every byte of a multi-byte UTF-8 sequence is
// above U+007E and so is encoded by every set, which encodes the code point as the bytes it has.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

}  // namespace vantu::shell
