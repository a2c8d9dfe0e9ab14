#pragma once

// The requests to the user's drive over WebDAV, with their limits and preconditions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/http_request.hpp"
#include "sync/rate_limiter.hpp"
#include "sync/remote_entry.hpp"
#include "sync/remote_listing.hpp"
#include "sync/result.hpp"
#include "sync/upload_source.hpp"
#include "sync/webdav_url.hpp"

namespace vantu::sync {

// What bounds a client's requests. Tests shorten them.
struct WebDavLimits {
  // A file transfer that moves no byte for this long ends with a time-out.
  std::chrono::seconds stall{120};
  // The largest listing answer read.
  size_t max_answer = size_t{512} << 20;
  // A walk that meets more entries, or folders nested deeper, stops with an error.
  size_t max_entries = 1'000'000;
  size_t max_depth = 1024;
};

struct CurlHandle;
struct Exchange;
class ContentDigest;

// What the server must still hold at a path for a conditional write to go ahead, checked by the
// server itself so that nothing that reached it after the listing is overwritten or deleted.
struct Precondition {
  // The entity tag as listed (quotes stripped: `x` for "x", `W/"x` for W/"x"); an empty tag asks
  // only that something is there. None: nothing may be there.
  std::optional<std::string> etag;
};

// A connection to one user's drive. Used by the thread that built it, one request at a time;
// each request blocks that thread until its answer is complete. One HTTP handle is reused, so
// connections are kept alive between requests; a failed request drops its connection. Redirects
// are followed only within the server's own origin (scheme, host and port).
struct WebDavClient {
  std::string base_url;
  std::string email;
  std::string password;
  std::vector<std::string> base_segments;
  std::unique_ptr<CurlHandle> http_client;
  std::optional<RateLimiter> upload_limiter;
  std::optional<RateLimiter> download_limiter;
  // Asked during every request and between the requests of a listing; true aborts the request
  // with the error kPassCancelled.
  std::function<bool()> cancelled;
  WebDavLimits limits;

  static Result<WebDavClient> create(std::string_view server_url, std::string_view email,
                                     std::string_view password, std::string_view remote_base);
  WebDavClient(WebDavClient&&) noexcept;
  WebDavClient& operator=(WebDavClient&&) noexcept;
  ~WebDavClient();

  // Replaces both limiters; 0 leaves that direction unlimited. Call before the first request.
  WebDavClient with_limits(uint64_t upload_limit_bps, uint64_t download_limit_bps) &&;

  std::string url_for(std::string_view path) const;
  std::string segments_url(std::span<const std::string> segments) const;
  PreparedRequest request(std::string_view method, std::string url) const;

  // Sends a body-less request. The body is read (bounded by `max_body` bytes; more is an error)
  // only when `read_body` is set and the status is below 300.
  Result<Answer> send(const PreparedRequest& request, bool read_body, size_t max_body = 512u << 20);

  // A folder's URL: as url_for, ending in "/" (some servers refuse folder requests without).
  std::string folder_url(std::string_view path) const;

  Status ensure_base();
  Status mkcol(std::string_view path);
  Status remove(std::string_view path);
  Status remove_folder(std::string_view path);
  // Streams `content` with its length declared up front (never chunked). Content that turns
  // out shorter or longer than declared fails the upload. A redirect that comes before the body
  // is sent (the body waits for "100 Continue") is followed with the same content.
  Status put(std::string_view path, UploadSource content, std::string_view content_type);

  // As remove and put, but only while `condition` holds; false (nothing changed) when the server
  // refuses because it no longer does.
  Result<bool> remove_if(std::string_view path, const Precondition& condition);
  Result<bool> put_if(std::string_view path, const Precondition& condition, UploadSource content,
                      std::string_view content_type);

  // Streams the body into a temporary file beside `target`. After a complete 200 answer (its
  // length as declared, and `expected_size` when given), `before_replace` (when given) may veto;
  // only then is the temporary file renamed over `target`, keeping the permission bits of the
  // file it replaces. On any failure the temporary file is removed and `target` is untouched.
  // `digest`, when given, takes in the body as it arrives.
  Status get(std::string_view path, const std::filesystem::path& target,
             const std::function<Status()>& before_replace = {},
             std::optional<int64_t> expected_size = std::nullopt, ContentDigest* digest = nullptr);

  // The SHA-256 of the file at `path` (see ContentDigest), read as get reads it but kept nowhere.
  Result<std::string> content_digest(std::string_view path, std::optional<int64_t> expected_size);

  // One PROPFIND of `path` (a folder with depth 1, any item with depth 0). Anything but a
  // complete 207 answer that lists `path` itself is an error naming `path`; none for 404.
  Result<std::optional<Multistatus>> propfind(std::string_view path, int depth);

  Result<RemoteListing> list_all();

  // Waits, at most `limit`, while the server refuses `path` as locked: some servers go on with
  // an upload cut off by the client, holding the path, and show what they kept only once done.
  Status wait_while_locked(std::string_view path, std::chrono::seconds limit);

  // The file at `path` as the server lists it now, its tag stored as the listing stores it (a
  // change token when it names none); none when no file answers there (folders do not).
  Result<std::optional<RemoteEntry>> listed_now(std::string_view path);

 private:
  WebDavClient();
  // perform_exchange with this client's handle and limits.
  Result<long> perform(const PreparedRequest& prepared, std::string_view path, Exchange& exchange);
  // A GET of `path` whose body goes to `sink` through `write`, in the download limiter's pieces;
  // fails on any answer but 200 with a whole body, of the `received` bytes the sink counted.
  // `restart` runs before every try.
  template <typename Sink>
  Status get_into(std::string_view path, Sink& sink, size_t (*write)(char*, size_t, size_t, void*),
                  const uint64_t& received, std::optional<int64_t> expected_size,
                  std::string* sink_error, const std::function<void()>& restart);
  // Sends `prepared` with `content` as its body; the answer's status.
  Result<long> upload(PreparedRequest prepared, std::string_view path, UploadSource content,
                      std::string_view content_type);
  // As send, errors beginning with `name`; `framed` tells whether the answer declared its end.
  Result<Answer> send_named(std::string name, const PreparedRequest& request, bool read_body,
                            size_t max_body = 512u << 20, bool* framed = nullptr);
};

// Asks for the user's drive root (never the remote folder) with the given account.
Status test_webdav_credentials(std::string_view server_url, std::string_view email,
                               std::string_view password, std::string_view remote_base);

}  // namespace vantu::sync
