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

// `bytes` as UTF-8 with each ill-formed sequence replaced by one U+FFFD per maximal subpart (the
// longest start of a well-formed sequence found there, or else a single byte).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vantu::sync
