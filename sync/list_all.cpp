#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/remote_listing.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {

Result<RemoteListing> WebDavClient::list_all() {
  // Each folder is queued at most once, so a server that lists a folder inside itself or a
  // parent inside its child cannot make the walk loop.
  std::vector<std::string> stack{""};
  std::unordered_set<std::string> queued{""};
  RemoteListing listing;
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    PreparedRequest propfind = request("PROPFIND", url_for(folder));
    propfind.headers.push_back("Depth: 1");
    propfind.headers.push_back("Content-Type: application/xml");
    Result<Answer> answer = send(propfind, /*read_body=*/true);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->status == 404) continue;
    if (answer->status >= 300) return fail(fmt::format("PROPFIND {}: {}", folder, answer->status));
    for (RemoteEntry& entry : parse_multistatus(answer->body, base_segments, folder)) {
      if (entry.is_dir && queued.insert(entry.path).second) stack.push_back(entry.path);
      std::string path = entry.path;
      listing.insert_or_assign(std::move(path), std::move(entry));
    }
  }
  return listing;
}

}  // namespace vantu::sync
