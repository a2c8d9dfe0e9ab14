#include "sync/http_bodies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "sync/file_io.hpp"

namespace vantu::sync {

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  size_t total = size * count;
  sink.watch->moved();
  if (!sink.read_body || response_status(sink.easy) >= 300) return total;
  const uint64_t declared = sink.watch->content_length.value_or(0);
  if (declared > sink.max_body || total > sink.max_body - sink.body.size()) {
    sink.error =
        fmt::format("{}: the answer is larger than {} bytes", sink.watch->name, sink.max_body);
    return 0;
  }
  // Grown in powers of two up to the cap, never past it: while the body is copied into its
  // larger buffer, both together hold about the cap at most.
  const size_t needed = sink.body.size() + total;
  if (needed > sink.body.capacity()) {
    // A fresh string gets exactly the capacity asked for; `reserve` may round it up past the cap.
    std::string grown;
    grown.reserve(std::min(sink.max_body, std::bit_ceil(needed)));
    grown.append(sink.body);
    sink.body.swap(grown);
  }
  sink.body.append(data, total);
  return total;
}

bool UploadFeed::check_no_more() {
  end_checked = true;
  char extra = 0;
  auto more = source->read({&extra, 1});
  if (!more) {
    error = more.error();
    return false;
  }
  if (*more > 0) {
    error = fmt::format("PUT {}: the content is longer than its declared {} bytes", path, length);
    return false;
  }
  return true;
}

size_t feed_upload(char* buffer, size_t size, size_t count, void* user) {
  auto& feed = *static_cast<UploadFeed*>(user);
  size_t room = static_cast<size_t>(std::min<uint64_t>(size * count, feed.remaining));
  if (room == 0) return 0;
  auto n = feed.reader.read(*feed.source, {buffer, room});
  feed.watch->moved();
  if (!n) {
    feed.error = n.error();
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0) {
    feed.error = fmt::format("PUT {}: the content ended after {} of its declared {} bytes",
                             feed.path, feed.length - feed.remaining, feed.length);
    return CURL_READFUNC_ABORT;
  }
  feed.remaining -= *n;
  if (feed.remaining == 0 && !feed.check_no_more()) return CURL_READFUNC_ABORT;
  return *n;
}

size_t discard_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

Status DownloadSink::open_temp() {
  auto created = base::AtomicFile::create(target, temporary_sibling(target), 0666);
  if (!created) return fail(created.error());
  file.emplace(std::move(*created));
  return {};
}

size_t store_download(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<DownloadSink*>(user);
  size_t total = size * count;
  sink.watch->moved();
  if (response_status(sink.easy) != 200) return total;
  Status stored = sink.file ? Status{} : sink.open_temp();
  if (stored) {
    stored = sink.reader.pass({data, total}, [&sink](std::span<const char> piece) {
      return sink.file->write({piece.data(), piece.size()});
    });
  }
  sink.watch->moved();
  if (!stored) {
    sink.error = stored.error();
    return 0;
  }
  sink.written += total;
  if (sink.digest != nullptr) sink.digest->add({data, total});
  return total;
}

size_t digest_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<DigestSink*>(user);
  size_t total = size * count;
  sink.watch->moved();
  if (response_status(sink.easy) != 200) return total;
  const Status passed = sink.reader.pass({data, total}, [&sink](std::span<const char> piece) {
    sink.digest.add(piece);
    return Status{};
  });
  sink.watch->moved();
  if (!passed) return 0;
  sink.received += total;
  return total;
}

std::optional<std::string> short_body(std::string_view path, const RequestWatch& watch,
                                      uint64_t written, std::optional<int64_t> expected_size) {
  if (!watch.framed())
    return fmt::format("GET {}: the answer has no length, so it may be incomplete", path);
  if (watch.content_length && *watch.content_length != written)
    return fmt::format("GET {}: {} bytes received, {} declared", path, written,
                       *watch.content_length);
  if (expected_size && static_cast<uint64_t>(*expected_size) != written)
    return fmt::format("GET {}: {} bytes received, {} listed", path, written, *expected_size);
  return std::nullopt;
}

}  // namespace vantu::sync
