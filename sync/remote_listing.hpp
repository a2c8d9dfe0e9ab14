#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/remote_entry.hpp"

namespace vantu::sync {

// The accepted entries of one PROPFIND answer for `folder`, in document order. The body is
// raw bytes; invalid UTF-8 is read as U+FFFD. Never fails: what cannot be used is skipped.
std::vector<RemoteEntry> parse_multistatus(std::string_view body,
                                           std::span<const std::string> base_segments,
                                           std::string_view folder);

}  // namespace vantu::sync
