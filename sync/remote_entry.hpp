#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vantu::sync {

// One item of the server's listing, keyed by its path relative to the remote folder.
struct RemoteEntry {
  std::string path;
  std::string etag;
  int64_t size = 0;
  bool is_dir = false;

  bool operator==(const RemoteEntry&) const = default;
};

using RemoteListing = std::unordered_map<std::string, RemoteEntry>;

}  // namespace vantu::sync
