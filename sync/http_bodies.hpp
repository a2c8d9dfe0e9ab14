#pragma once

// The bodies of HTTP exchanges: answers read into memory or into a file or a digest, uploads fed
// from their source, and the checks that a body is whole. For the WebDAV verbs only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_write.hpp"
#include "sync/content_digest.hpp"
#include "sync/http_exchange.hpp"
#include "sync/throttled_reader.hpp"
#include "sync/upload_source.hpp"

namespace vantu::sync {

// An answer's body read into memory, at most `max_body` bytes; only when `read_body` is set and
// the status is below 300.
struct BodySink {
  CURL* easy;
  RequestWatch* watch;
  bool read_body;
  size_t max_body;
  std::string body;
  std::string error;
};
size_t collect_body(char* data, size_t size, size_t count, void* user);

// An upload's body, fed from `source` through the limiter; content that turns out shorter or
// longer than the declared `length` fails it.
struct UploadFeed {
  UploadSource* source;
  RequestWatch* watch = nullptr;
  ThrottledReader reader;
  std::string_view path;
  uint64_t length;
  uint64_t remaining;
  bool end_checked = false;
  std::string error;

  // A file that grew since its length was declared must not pass as uploaded.
  bool check_no_more();
};
size_t feed_upload(char* buffer, size_t size, size_t count, void* user);

// An answer's body that nobody reads.
size_t discard_body(char*, size_t size, size_t count, void*);

// A 200 answer's body streamed into a temporary file beside `target` through the limiter, and
// into `digest` when given.
struct DownloadSink {
  CURL* easy;
  RequestWatch* watch = nullptr;
  ThrottledReader reader;
  std::filesystem::path target;
  // Opened with the first byte of a 200 answer; dropped unfinished, it takes itself away.
  std::optional<base::AtomicFile> file;
  uint64_t written = 0;
  ContentDigest* digest = nullptr;
  std::string error;

  // Created with the usual mode for the user's umask; a replaced file's bits come later.
  Status open_temp();
};
size_t store_download(char* data, size_t size, size_t count, void* user);

// A 200 answer's body taken into a digest through the limiter, kept nowhere.
struct DigestSink {
  CURL* easy;
  RequestWatch* watch = nullptr;
  ThrottledReader reader;
  ContentDigest digest;
  uint64_t received = 0;
};
size_t digest_body(char* data, size_t size, size_t count, void* user);

// Why a 200 answer's body of `written` bytes is not whole: not the length its answer declares or
// the listing gave, or no declared end at all.
std::optional<std::string> short_body(std::string_view path, const RequestWatch& watch,
                                      uint64_t written, std::optional<int64_t> expected_size);

}  // namespace vantu::sync
