#include "sync/webdav_client.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/os_error.hpp"
#include "sync/content_digest.hpp"
#include "sync/curl_global.hpp"
#include "sync/http_bodies.hpp"
#include "sync/http_exchange.hpp"
#include "sync/remote_listing.hpp"
#include "sync/throttled_reader.hpp"

namespace vantu::sync {

namespace {

using Clock = std::chrono::steady_clock;

// The longest pause between two looks at a locked path.
constexpr std::chrono::milliseconds kMaxLockPause{500};

// The listing keeps `x` for the tag "x" and `W/"x` for W/"x"; the header needs the tag as sent.
std::string condition_header(const Precondition& condition) {
  if (!condition.etag) return "If-None-Match: *";
  const std::string& tag = *condition.etag;
  if (tag.empty()) return "If-Match: *";
  if (tag.starts_with("W/\"")) return fmt::format("If-Match: {}\"", tag);
  return fmt::format("If-Match: \"{}\"", tag);
}

}  // namespace

WebDavClient::WebDavClient() = default;
WebDavClient::WebDavClient(WebDavClient&&) noexcept = default;
WebDavClient& WebDavClient::operator=(WebDavClient&&) noexcept = default;
WebDavClient::~WebDavClient() = default;

Result<WebDavClient> WebDavClient::create(std::string_view server_url, std::string_view email,
                                          std::string_view password, std::string_view remote_base) {
  if (auto ready = curl_global_ready(); !ready) return fail(ready.error());
  WebDavClient client;
  client.base_url = normalize_base_url(server_url);
  client.email = email;
  client.password = password;
  client.base_segments = split_segments(remote_base);
  client.http_client = std::make_unique<CurlHandle>();
  client.http_client->easy = curl_easy_init();
  if (client.http_client->easy == nullptr) return fail("the HTTP client could not be set up");
  return client;
}

WebDavClient WebDavClient::with_limits(uint64_t upload_limit_bps, uint64_t download_limit_bps) && {
  upload_limiter = RateLimiter::create(upload_limit_bps);
  download_limiter = RateLimiter::create(download_limit_bps);
  return std::move(*this);
}

std::string WebDavClient::segments_url(std::span<const std::string> segments) const {
  std::string url = fmt::format("{}/dav/files/{}", base_url, percent_encode(email));
  if (segments.empty()) return url + "/";
  for (const auto& segment : segments) {
    url += '/';
    url += percent_encode(segment);
  }
  return url;
}

std::string WebDavClient::url_for(std::string_view path) const {
  std::vector<std::string> segments = base_segments;
  std::ranges::move(path_segments(path), std::back_inserter(segments));
  return segments_url(segments);
}

PreparedRequest WebDavClient::request(std::string_view method, std::string url) const {
  return PreparedRequest{
      .method = std::string(method),
      .url = std::move(url),
      .headers = {"Authorization: " + basic_credentials(email, password)},
  };
}

std::string WebDavClient::folder_url(std::string_view path) const {
  std::string url = url_for(path);
  if (!url.ends_with('/')) url += '/';
  return url;
}

Result<long> WebDavClient::perform(const PreparedRequest& prepared, std::string_view path,
                                   Exchange& exchange) {
  const ExchangeLimits bounds{
      .origin = url_origin(base_url), .stall = limits.stall, .cancelled = &cancelled};
  return perform_exchange(*http_client, prepared, path, exchange, bounds);
}

Result<Answer> WebDavClient::send(const PreparedRequest& request, bool read_body, size_t max_body) {
  return send_named(request.method, request, read_body, max_body);
}

Result<Answer> WebDavClient::send_named(std::string name, const PreparedRequest& request,
                                        bool read_body, size_t max_body, bool* framed) {
  BodySink sink{.read_body = read_body, .max_body = max_body};
  Exchange exchange{
      .name = std::move(name),
      .setup =
          [&sink](CURL* easy, RequestWatch& watch) {
            sink.easy = easy;
            sink.watch = &watch;
            sink.body.clear();
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
          },
      .sink_error = &sink.error,
  };
  auto status = perform(request, "", exchange);
  if (!status) return fail(status.error());
  if (framed != nullptr) *framed = exchange.watch.framed();
  return Answer{
      .status = *status, .body = std::move(sink.body), .answered_at = exchange.answered_at};
}

Result<std::optional<Multistatus>> WebDavClient::propfind(std::string_view path, int depth) {
  PreparedRequest prepared = request("PROPFIND", depth == 0 ? url_for(path) : folder_url(path));
  prepared.headers.push_back(fmt::format("Depth: {}", depth));
  prepared.headers.push_back("Content-Type: application/xml");
  const std::string name = fmt::format("PROPFIND {}", path);
  bool framed = false;
  auto answer = send_named(name, prepared, true, limits.max_answer, &framed);
  if (!answer) return fail(answer.error());
  if (answer->status == 404) return std::nullopt;
  if (answer->status != 207) return fail(fmt::format("{}: {}", name, answer->status));
  // Without a length or chunks, a connection closed early looks like the end of the answer.
  if (!framed) {
    drop_connection(*http_client);
    return fail(fmt::format("{}: the answer has no length, so it may be incomplete", name));
  }
  auto read = parse_multistatus(answer->body, base_segments, path);
  if (!read) return fail(fmt::format("{}: {}", name, read.error()));
  Multistatus& parsed = *read;
  mark_racy_tokens(parsed, answer->answered_at);
  if (!parsed.self)
    return fail(fmt::format("{}: the answer is no listing of {}", name,
                            path.empty() ? std::string("the remote folder") : std::string(path)));
  if (parsed.self_refused)
    return fail(fmt::format("{}: the server refused to list {}", name,
                            path.empty() ? std::string("the remote folder") : std::string(path)));
  return std::move(parsed);
}

Status WebDavClient::ensure_base() {
  for (size_t k = 1; k <= base_segments.size(); ++k) {
    auto url = segments_url(std::span(base_segments).first(k)) + "/";
    auto answer = send_named("MKCOL base", request("MKCOL", std::move(url)), false);
    if (!answer) return fail(answer.error());
    if (answer->status != 201 && answer->status != 405)
      return fail(fmt::format("MKCOL base: {}", answer->status));
  }
  return {};
}

Status WebDavClient::mkcol(std::string_view path) {
  auto answer =
      send_named(fmt::format("MKCOL {}", path), request("MKCOL", folder_url(path)), false);
  if (!answer) return fail(answer.error());
  if (answer->status != 201 && answer->status != 405)
    return fail(fmt::format("MKCOL {}: {}", path, answer->status));
  return {};
}

namespace {

Status removed(const Result<Answer>& answer, std::string_view path) {
  if (!answer) return fail(answer.error());
  if (answer->status != 200 && answer->status != 204 && answer->status != 404)
    return fail(fmt::format("DELETE {}: {}", path, answer->status));
  return {};
}

// The remote folder itself is never deleted, whatever path a caller computed.
Status refuse_base_delete(std::string_view path) {
  if (path.find_first_not_of('/') == std::string_view::npos)
    return fail("refused to delete the remote folder itself");
  return {};
}

}  // namespace

Status WebDavClient::remove(std::string_view path) {
  if (auto refused = refuse_base_delete(path); !refused) return refused;
  return removed(
      send_named(fmt::format("DELETE {}", path), request("DELETE", url_for(path)), false), path);
}

Status WebDavClient::remove_folder(std::string_view path) {
  if (auto refused = refuse_base_delete(path); !refused) return refused;
  return removed(
      send_named(fmt::format("DELETE {}", path), request("DELETE", folder_url(path)), false), path);
}

Result<bool> WebDavClient::remove_if(std::string_view path, const Precondition& condition) {
  if (auto refused = refuse_base_delete(path); !refused) return fail(refused.error());
  auto prepared = request("DELETE", url_for(path));
  prepared.headers.push_back(condition_header(condition));
  auto answer = send_named(fmt::format("DELETE {}", path), prepared, false);
  if (!answer) return fail(answer.error());
  if (answer->status == 412) return false;
  if (answer->status != 200 && answer->status != 204)
    return fail(fmt::format("DELETE {}: {}", path, answer->status));
  return true;
}

namespace {

bool stored(long status) {
  return status == 200 || status == 201 || status == 204;
}

}  // namespace

Result<long> WebDavClient::upload(PreparedRequest prepared, std::string_view path,
                                  UploadSource content, std::string_view content_type) {
  prepared.headers.push_back(fmt::format("Content-Type: {}", content_type));
  // The body waits for the server's go-ahead, so a redirect arrives before any of it is read
  // and can be followed with the same content.
  prepared.headers.push_back("Expect: 100-continue");
  UploadFeed feed{
      .source = &content,
      .reader = {upload_limiter ? &*upload_limiter : nullptr},
      .path = path,
      .length = content.length(),
      .remaining = content.length(),
  };
  Exchange exchange{
      .transfer = true,
      .setup =
          [&feed](CURL* easy, RequestWatch& watch) {
            feed.watch = &watch;
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(feed.length));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, feed_upload);
            curl_easy_setopt(easy, CURLOPT_READDATA, &feed);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);
          },
      .sink_error = &feed.error,
      .can_resend = [&feed] { return feed.remaining == feed.length && !feed.end_checked; },
  };
  auto status = perform(prepared, path, exchange);
  if (!status) return fail(status.error());
  // Only a stored body is checked for trailing bytes: a refusal may come before all was sent.
  if (stored(*status) && !feed.end_checked && !feed.check_no_more()) return fail(feed.error);
  return *status;
}

Status WebDavClient::put(std::string_view path, UploadSource content,
                         std::string_view content_type) {
  auto status = upload(request("PUT", url_for(path)), path, std::move(content), content_type);
  if (!status) return fail(status.error());
  if (!stored(*status)) return fail(fmt::format("PUT {}: {}", path, *status));
  return {};
}

Result<bool> WebDavClient::put_if(std::string_view path, const Precondition& condition,
                                  UploadSource content, std::string_view content_type) {
  auto prepared = request("PUT", url_for(path));
  prepared.headers.push_back(condition_header(condition));
  auto status = upload(std::move(prepared), path, std::move(content), content_type);
  if (!status) return fail(status.error());
  if (*status == 412) return false;
  if (!stored(*status)) return fail(fmt::format("PUT {}: {}", path, *status));
  return true;
}

Status WebDavClient::wait_while_locked(std::string_view path, std::chrono::seconds limit) {
  // A property update that changes nothing: refused as malformed, or as locked while the lock
  // of an unfinished request still holds.
  static constexpr std::string_view kNoChange =
      R"(<?xml version="1.0" encoding="utf-8"?><D:propertyupdate xmlns:D="DAV:"/>)";
  const auto deadline = Clock::now() + limit;
  for (auto pause = std::chrono::milliseconds(10);; pause = std::min(2 * pause, kMaxLockPause)) {
    auto status = upload(request("PROPPATCH", url_for(path)), path,
                         UploadSource::from_bytes(std::string(kNoChange)), "application/xml");
    if (!status) return fail(status.error());
    if (*status != 423) return {};
    if (Clock::now() + pause > deadline)
      return fail(fmt::format("PROPPATCH {}: still locked after {} seconds", path, limit.count()));
    if (cancelled && cancelled()) return fail(std::string(kPassCancelled));
    std::this_thread::sleep_for(pause);
  }
}

Result<std::optional<RemoteEntry>> WebDavClient::listed_now(std::string_view path) {
  // Asked as the listing asks, so the answer compares with listed tags: some servers give HEAD an
  // ETag that their listings never show, and list a change token instead.
  auto listed = propfind(path, 0);
  if (!listed) return fail(listed.error());
  if (!*listed || (*listed)->self->is_dir) return std::nullopt;
  return std::move((*listed)->self);
}

template <typename Sink>
Status WebDavClient::get_into(std::string_view path, Sink& sink,
                              size_t (*write)(char*, size_t, size_t, void*),
                              const uint64_t& received, std::optional<int64_t> expected_size,
                              std::string* sink_error, const std::function<void()>& restart) {
  Exchange exchange{
      .transfer = true,
      .setup =
          [&](CURL* easy, RequestWatch& watch) {
            sink.easy = easy;
            sink.watch = &watch;
            if (restart) restart();
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                             static_cast<long>(ThrottledReader::kMaxPiece));
          },
      .sink_error = sink_error,
  };
  auto status = perform(request("GET", url_for(path)), path, exchange);
  if (!status) return fail(status.error());
  if (*status != 200) return fail(fmt::format("GET {}: {}", path, *status));
  // A body is whole only when it has the length its answer declares and the listing gave.
  if (auto short_of = short_body(path, exchange.watch, received, expected_size)) {
    drop_connection(*http_client);
    return fail(std::move(*short_of));
  }
  return {};
}

Result<std::string> WebDavClient::content_digest(std::string_view path,
                                                 std::optional<int64_t> expected_size) {
  DigestSink sink{.reader = {download_limiter ? &*download_limiter : nullptr}};
  auto got = get_into(path, sink, digest_body, sink.received, expected_size, nullptr, [&sink] {
    sink.digest = ContentDigest();
    sink.received = 0;
  });
  if (!got) return fail(got.error());
  return sink.digest.finish();
}

Status WebDavClient::get(std::string_view path, const std::filesystem::path& target,
                         const std::function<Status()>& before_replace,
                         std::optional<int64_t> expected_size, ContentDigest* digest) {
  DownloadSink sink{
      .reader = {download_limiter ? &*download_limiter : nullptr},
      .target = target,
      .digest = digest,
  };
  // Every return before the rename drops the sink's file, and with it the temporary file.
  if (auto got = get_into(path, sink, store_download, sink.written, expected_size, &sink.error, {});
      !got)
    return got;
  if (!sink.file) {
    if (auto opened = sink.open_temp(); !opened) return opened;
  }
  struct stat replaced;
  if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
      ::fchmod(sink.file->fd(), replaced.st_mode & 0777) != 0)
    return fail(base::os_error_text(errno));
  if (auto finished = sink.file->finish(); !finished) return finished;
  if (before_replace) {
    if (auto allowed = before_replace(); !allowed) return allowed;
  }
  return sink.file->replace();
}

Status test_webdav_credentials(std::string_view server_url, std::string_view email,
                               std::string_view password, std::string_view remote_base) {
  auto client = WebDavClient::create(server_url, email, password, remote_base);
  if (!client) return fail(client.error());
  auto probe = client->request("PROPFIND", client->segments_url({}));
  probe.headers.push_back("Depth: 0");
  auto answer = client->send(probe, false);
  if (!answer) return fail(answer.error());
  if (answer->status < 300) return {};
  if (answer->status == 401) return fail("authentication failed (bad email or password)");
  if (answer->status == 403) return fail("access denied for this account");
  return fail(fmt::format("server returned {}", answer->status));
}

}  // namespace vantu::sync
