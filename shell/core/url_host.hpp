#pragma once

// The host parser of the URL Standard: domains (to ASCII through UTS 46), IPv4, IPv6 and the
// opaque hosts of non-special schemes.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/url.hpp"

namespace vantu::shell {

std::expected<Host, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace vantu::shell
