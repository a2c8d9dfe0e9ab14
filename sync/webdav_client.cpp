#include "sync/webdav_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <optional>
#include <thread>

#include "base/ascii.hpp"
#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "sync/content_digest.hpp"
#include "sync/file_io.hpp"
#include "sync/http_date.hpp"
#include "sync/remote_listing.hpp"
#include "sync/throttled_reader.hpp"

namespace vantu::sync {

struct CurlHandle {
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  CurlHandle() = default;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// Bounds a listing or a small request as a whole, and the wait for the head of any answer.
constexpr std::chrono::seconds kTimeout{600};
constexpr int kMaxRedirects = 10;
// The longest pause between two looks at a locked path.
constexpr std::chrono::milliseconds kMaxLockPause{500};

struct HeaderList {
  curl_slist* list = nullptr;

  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
};

// Clears what the previous request set (the handle keeps its live connections) and sets what
// every request shares. Redirects are followed by hand, so that each target can be checked.
Status prepare(CurlHandle& http, const PreparedRequest& request, HeaderList& headers) {
  if (http.easy == nullptr) return fail("the HTTP client could not be set up");
  for (const auto& header : request.headers) {
    curl_slist* grown = curl_slist_append(headers.list, header.c_str());
    if (grown == nullptr) return fail("out of memory while building a request");
    headers.list = grown;
  }
  CURL* easy = http.easy;
  curl_easy_reset(easy);
  http.error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, http.error);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return {};
}

std::string transport_error(const CurlHandle& http, CURLcode code) {
  return http.error[0] != '\0' ? std::string(http.error) : std::string(curl_easy_strerror(code));
}

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The value of a header line "Name: value" when it has that (lower-case) name.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !base::equals_ignoring_ascii_case(line.substr(0, name.size()), name))
    return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  const size_t begin = value.find_first_not_of(" \t");
  if (begin == value.npos) return std::string_view();
  const size_t end = value.find_last_not_of(" \t\r\n");
  return value.substr(begin, end + 1 - begin);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// What one attempt of a request saw of its answer's head, and how far its transfer has come.
struct RequestWatch {
  std::string_view name;  // "GET a.txt": how errors begin
  const std::function<bool()>* cancelled = nullptr;
  std::chrono::seconds stall{0};  // 0: the request is bounded as a whole instead

  bool head_complete = false;
  bool informational = false;
  std::optional<uint64_t> content_length;
  bool chunked = false;
  std::string date;

  Clock::time_point last_move = Clock::now();
  curl_off_t moved_total = 0;
  std::string error;

  // Called by the body callbacks, which may have slept in a limiter in between.
  void moved() { last_move = Clock::now(); }
  bool framed() const { return content_length.has_value() || chunked; }
};

struct WebDavClient::Exchange {
  std::string name;
  bool transfer = false;  // a file body: bounded by stalls, not as a whole
  // Sets the body handling of each attempt on the handle.
  std::function<void(CURL*, RequestWatch&)> setup;
  // Set by the body callbacks; it wins over the transport's text.
  const std::string* sink_error = nullptr;
  // Whether a redirect may be followed by sending the same body again.
  std::function<bool()> can_resend;
  RequestWatch watch;
  // When the final answer was given, in seconds since 1970 (see Answer::answered_at).
  int64_t answered_at = 0;
};

namespace {

size_t watch_head(char* data, size_t size, size_t count, void* user) {
  auto& watch = *static_cast<RequestWatch*>(user);
  const std::string_view line(data, size * count);
  watch.moved();
  if (line.starts_with("HTTP/")) {
    const size_t code = line.find(' ');
    watch.informational = code != line.npos && code + 1 < line.size() && line[code + 1] == '1';
    watch.head_complete = false;
    watch.content_length.reset();
    watch.chunked = false;
    watch.date.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (!watch.informational) watch.head_complete = true;
  } else if (auto length = header_value(line, "content-length")) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
    if (error == std::errc() && end == length->data() + length->size())
      watch.content_length = value;
  } else if (auto coding = header_value(line, "transfer-encoding")) {
    watch.chunked = base::ascii_lower(*coding).find("chunked") != std::string::npos;
  } else if (auto date = header_value(line, "date")) {
    watch.date = *date;
  }
  return size * count;
}

int watch_progress(void* user, curl_off_t, curl_off_t down, curl_off_t up_total, curl_off_t up) {
  auto& watch = *static_cast<RequestWatch*>(user);
  if (watch.cancelled != nullptr && *watch.cancelled && (*watch.cancelled)()) {
    watch.error = std::string(kPassCancelled);
    return 1;
  }
  if (watch.stall.count() == 0) return 0;
  const Clock::time_point now = Clock::now();
  if (down + up != watch.moved_total) {
    watch.moved_total = down + up;
    watch.last_move = now;
  }
  const bool awaiting_head = !watch.head_complete && up >= up_total;
  const auto limit = awaiting_head ? kTimeout : watch.stall;
  if (now - watch.last_move <= limit) return 0;
  watch.error = awaiting_head ? fmt::format("{}: timed out, no answer within {} seconds",
                                            watch.name, kTimeout.count())
                              : fmt::format("{}: timed out, no data moved for {} seconds",
                                            watch.name, watch.stall.count());
  return 1;
}

struct BodySink {
  CURL* easy;
  RequestWatch* watch;
  bool read_body;
  size_t max_body;
  std::string body;
  std::string error;
};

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
  bool check_no_more() {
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
};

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
  Status open_temp() {
    auto created = base::AtomicFile::create(target, temporary_sibling(target), 0666);
    if (!created) return fail(created.error());
    file.emplace(std::move(*created));
    return {};
  }
};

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
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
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

void WebDavClient::drop_connection() {
  curl_easy_cleanup(http_client->easy);
  http_client->easy = curl_easy_init();
}

Result<long> WebDavClient::perform(const PreparedRequest& prepared, std::string_view path,
                                   Exchange& exchange) {
  if (exchange.name.empty()) exchange.name = fmt::format("{} {}", prepared.method, path);
  PreparedRequest attempt = prepared;
  for (int redirects = 0;; ++redirects) {
    HeaderList headers;
    if (auto ready = prepare(*http_client, attempt, headers); !ready) return fail(ready.error());
    CURL* easy = http_client->easy;
    exchange.watch = RequestWatch{
        .name = exchange.name,
        .cancelled = &cancelled,
        .stall = exchange.transfer ? limits.stall : std::chrono::seconds{0},
    };
    RequestWatch& watch = exchange.watch;
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, watch_head);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &watch);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
    if (!exchange.transfer)
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(kTimeout.count()));
    exchange.setup(easy, watch);
    const auto sent_at = std::chrono::system_clock::now();
    const CURLcode code = curl_easy_perform(easy);

    // A request that failed may have left bytes on its connection; none is used again.
    auto failed = [this](std::string message) -> Result<long> {
      drop_connection();
      return fail(std::move(message));
    };
    if (!watch.error.empty()) return failed(watch.error);
    if (exchange.sink_error != nullptr && !exchange.sink_error->empty())
      return failed(*exchange.sink_error);
    if (code != CURLE_OK) return failed(transport_error(*http_client, code));
    if (!watch.head_complete)
      return failed(
          fmt::format("{}: the answer ended before its head was complete", exchange.name));
    const long status = response_status(easy);
    // Without a Date that reads, the time the request went out: no later than the server's
    // reading of what it answers, unless the clocks differ.
    exchange.answered_at =
        parse_http_date(watch.date)
            .value_or(std::chrono::duration_cast<std::chrono::seconds>(sent_at.time_since_epoch())
                          .count());
    char* location = nullptr;
    if (!is_redirect(status) ||
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
      return status;
    const std::string target = location;
    if (const std::string origin = url_origin(target); origin != url_origin(base_url))
      return failed(fmt::format("{}: redirected to another server, {}", exchange.name, origin));
    if (redirects == kMaxRedirects)
      return failed(
          fmt::format("{}: Maximum ({}) redirects followed", exchange.name, kMaxRedirects));
    if (exchange.can_resend && !exchange.can_resend())
      return failed(fmt::format("{}: redirected after its body was sent", exchange.name));
    attempt.url = target;
  }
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
    drop_connection();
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

namespace {

// Why a 200 answer's body of `written` bytes is not whole: not the length its answer declares or
// the listing gave, or no declared end at all.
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

struct DigestSink {
  CURL* easy;
  RequestWatch* watch = nullptr;
  ThrottledReader reader;
  ContentDigest digest;
  uint64_t received = 0;
};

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

}  // namespace

Result<std::string> WebDavClient::content_digest(std::string_view path,
                                                 std::optional<int64_t> expected_size) {
  DigestSink sink{.reader = {download_limiter ? &*download_limiter : nullptr}};
  Exchange exchange{
      .transfer = true,
      .setup =
          [&sink](CURL* easy, RequestWatch& watch) {
            sink.easy = easy;
            sink.watch = &watch;
            sink.digest = ContentDigest();
            sink.received = 0;
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, digest_body);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                             static_cast<long>(ThrottledReader::kMaxPiece));
          },
  };
  auto status = perform(request("GET", url_for(path)), path, exchange);
  if (!status) return fail(status.error());
  if (*status != 200) return fail(fmt::format("GET {}: {}", path, *status));
  if (auto short_of = short_body(path, exchange.watch, sink.received, expected_size)) {
    drop_connection();
    return fail(std::move(*short_of));
  }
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
  Exchange exchange{
      .transfer = true,
      .setup =
          [&sink](CURL* easy, RequestWatch& watch) {
            sink.easy = easy;
            sink.watch = &watch;
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, store_download);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                             static_cast<long>(ThrottledReader::kMaxPiece));
          },
      .sink_error = &sink.error,
  };
  auto status = perform(request("GET", url_for(path)), path, exchange);

  // Every return before the rename drops the sink's file, and with it the temporary file.
  if (!status) return fail(status.error());
  if (*status != 200) return fail(fmt::format("GET {}: {}", path, *status));
  // A body is whole only when it has the length its answer declares and the listing gave.
  if (auto short_of = short_body(path, exchange.watch, sink.written, expected_size)) {
    drop_connection();
    return fail(std::move(*short_of));
  }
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
