#pragma once

// The server's PROPFIND answers read into listing entries, whatever bytes they hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/remote_entry.hpp"
#include "sync/result.hpp"

namespace vantu::sync {

// What one PROPFIND answer for `folder` holds, in document order.
struct Multistatus {
  // The response naming `folder` itself (its path is `folder`, empty for the remote folder).
  std::optional<RemoteEntry> self;
  // The response naming `folder` carries statuses and none of them is a success: the server
  // would not read the folder (some answer so for a folder they may not open), so its members
  // are unknown, not absent.
  bool self_refused = false;
  // Every other response whose name could be used.
  std::vector<RemoteEntry> entries;
  // Responses skipped because their name could not be used (outside the drive or the remote
  // folder, or a segment such as "a\b" that no local name can hold). They still exist on the
  // server, so a folder that has any is not empty.
  size_t unusable = 0;
};

// Cuts one PROPFIND answer into responses. The body is raw bytes; invalid UTF-8 is read as
// U+FFFD, and what cannot be used is counted in `unusable`. Fails only when matching fails
// (a resource limit of the pattern matcher), as the answer could then be read only in part.
Result<Multistatus> parse_multistatus(std::string_view body,
                                      std::span<const std::string> base_segments,
                                      std::string_view folder);

// Marks the change tokens of `listed` that are racy for an answer given at `answered_at` (seconds
// since 1970): those whose time is that second or later, or cannot be read.
void mark_racy_tokens(Multistatus& listed, int64_t answered_at);

// The same with the matcher's step limit per match set to `match_limit` instead of none.
Result<Multistatus> parse_multistatus(std::string_view body,
                                      std::span<const std::string> base_segments,
                                      std::string_view folder, uint32_t match_limit);

}  // namespace vantu::sync
