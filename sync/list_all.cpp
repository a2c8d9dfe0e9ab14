#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/remote_listing.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {

Result<RemoteListing> WebDavClient::list_all() {
  // Each folder is queued at most once, so a server that lists a folder inside itself or a
  // parent inside its child cannot make the walk loop; the limits end a server that keeps
  // making up new folders.
  std::vector<std::string> stack{""};
  std::unordered_set<std::string> queued{""};
  RemoteListing listing;
  while (!stack.empty()) {
    if (cancelled && cancelled()) return fail(std::string(kPassCancelled));
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto answer = propfind(folder, 1);
    if (!answer) return fail(std::move(answer.error()));
    // A missing remote folder is no empty one: taken as empty, it would delete every local file.
    if (!*answer) {
      if (folder.empty()) return fail("the remote folder is missing");
      continue;
    }
    for (RemoteEntry& entry : (*answer)->entries) {
      if (listing.size() >= limits.max_entries && !listing.contains(entry.path))
        return fail(
            fmt::format("the remote folder holds more than {} entries", limits.max_entries));
      const auto depth = static_cast<size_t>(std::ranges::count(entry.path, '/')) + 1;
      if (entry.is_dir && depth > limits.max_depth)
        return fail(fmt::format("PROPFIND {}: folders nested deeper than {} levels", folder,
                                limits.max_depth));
      if (entry.is_dir && queued.insert(entry.path).second) stack.push_back(entry.path);
      std::string path = entry.path;
      listing.insert_or_assign(std::move(path), std::move(entry));
    }
  }
  return listing;
}

}  // namespace vantu::sync
