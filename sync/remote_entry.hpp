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
  // A change token not older than the answer that listed it (see kRacyTokenPrefix).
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

// A change token whose time is not older than the listing that gave it: the file may be written
// again within that second, with the same length, without changing the token. Journalled, such a
// token carries this prefix instead: it proves nothing and is equal to no tag, not even to
// itself, so the next pass compares the files' contents before it trusts the pair.
inline constexpr std::string_view kRacyTokenPrefix = "listed racy ";

inline bool is_racy_token(std::string_view etag) {
  return etag.starts_with(kRacyTokenPrefix);
}

// The tag of `entry` as the journal records it.
inline std::string journal_tag(const RemoteEntry& entry) {
  if (!entry.racy) return entry.etag;
  return std::string(kRacyTokenPrefix) + entry.etag.substr(kChangeTokenPrefix.size());
}

}  // namespace vantu::sync
