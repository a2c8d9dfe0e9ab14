#pragma once

// The server's listing entries, and the change tokens that stand in for missing entity tags.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantu::sync {

// One item of the server's listing, keyed by its path relative to the remote folder.
struct RemoteEntry {
  std::string path;
  std::string etag;
  int64_t size = 0;
  bool is_dir = false;
  // A change token whose time is not older than the answer that listed it: the file may be
  // written again within that second, with the same length, and keep the token. Such a token
  // vouches for no content.
  bool racy = false;

  bool operator==(const RemoteEntry&) const = default;
};

using RemoteListing = std::unordered_map<std::string, RemoteEntry>;

// A file listed without an entity tag gets a change token in its place, made of its listed time
// and length behind this prefix. Entity tags hold no blanks, so a token never equals a real tag;
// it can only stand for "unchanged" when compared with a token, never be sent as a condition.
inline constexpr std::string_view kChangeTokenPrefix = "listed ";

inline bool is_change_token(std::string_view etag) {
  return etag.starts_with(kChangeTokenPrefix);
}

}  // namespace vantu::sync
