#pragma once

// The journal as a JSON document, the way the journal writer's output must read; the reference
// its tests and its fuzz target compare against.

#include <utility>

#include "sync/json_text.hpp"
#include "sync/state_files.hpp"

namespace vantu::sync {

inline Json journal_document(const Journal& journal) {
  Json out = Json::object();
  for (const auto& [path, entry] : journal) {
    Json item = Json::object();
    item["type"] = entry.type == EntryKind::Dir ? "dir" : "file";
    if (!entry.etag.empty()) item["etag"] = entry.etag;
    item["size"] = entry.size;
    item["localMtime"] = entry.local_mtime;
    if (!entry.content_sha256.empty()) item["contentSha256"] = entry.content_sha256;
    out[path] = std::move(item);
  }
  return out;
}

}  // namespace vantu::sync
