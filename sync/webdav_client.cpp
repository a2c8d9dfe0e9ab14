#include "sync/webdav_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "sync/file_io.hpp"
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

constexpr long kTimeoutSeconds = 600;

struct HeaderList {
  curl_slist* list = nullptr;

  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
};

// Clears what the previous request set (the handle keeps its live connections) and sets what
// every request shares.
Status prepare(CurlHandle& http, const PreparedRequest& request, HeaderList& headers) {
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
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return {};
}

// A transfer may take longer than any fixed total, so bodies are bounded by progress instead:
// no byte moved for the whole time-out ends the transfer.
void bound_by_progress(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
}

std::string transport_error(const CurlHandle& http, CURLcode code) {
  return http.error[0] != '\0' ? std::string(http.error) : std::string(curl_easy_strerror(code));
}

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t discard_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

struct BodySink {
  CURL* easy;
  bool read_body;
  size_t max_body;
  std::string body;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  size_t total = size * count;
  if (!sink.read_body || response_status(sink.easy) >= 300) return total;
  if (total > sink.max_body - sink.body.size()) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, total);
  return total;
}

struct UploadFeed {
  UploadSource* source;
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

Status write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

struct DownloadSink {
  CURL* easy;
  ThrottledReader reader;
  std::filesystem::path temp;
  int fd = -1;
  std::string error;

  Status open_temp() {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    return {};
  }
};

size_t store_download(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<DownloadSink*>(user);
  size_t total = size * count;
  if (response_status(sink.easy) != 200) return total;
  Status stored = sink.fd >= 0 ? Status{} : sink.open_temp();
  if (stored) {
    stored = sink.reader.pass(
        {data, total}, [&sink](std::span<const char> piece) { return write_all(sink.fd, piece); });
  }
  if (!stored) {
    sink.error = stored.error();
    return 0;
  }
  return total;
}

// Keeps the value of the ETag header of the final answer (a redirect's headers come first).
size_t keep_etag(char* data, size_t size, size_t count, void* user) {
  auto& etag = *static_cast<std::string*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) etag.clear();
  constexpr std::string_view kName = "etag:";
  if (line.size() > kName.size() &&
      std::ranges::equal(line.substr(0, kName.size()), kName, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    std::string_view value = line.substr(kName.size());
    const size_t begin = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t\r\n");
    etag = begin == value.npos ? std::string() : std::string(value.substr(begin, end + 1 - begin));
  }
  return size * count;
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

Result<Answer> WebDavClient::send(const PreparedRequest& request, bool read_body, size_t max_body) {
  HeaderList headers;
  if (auto prepared = prepare(*http_client, request, headers); !prepared)
    return fail(prepared.error());
  CURL* easy = http_client->easy;
  BodySink sink{.easy = easy, .read_body = read_body, .max_body = max_body};
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
  CURLcode code = curl_easy_perform(easy);
  if (sink.too_large)
    return fail(fmt::format("{}: the answer is larger than {} bytes", request.method, max_body));
  if (code != CURLE_OK) return fail(transport_error(*http_client, code));
  return Answer{.status = response_status(easy), .body = std::move(sink.body)};
}

Status WebDavClient::ensure_base() {
  for (size_t k = 1; k <= base_segments.size(); ++k) {
    auto url = segments_url(std::span(base_segments).first(k));
    auto answer = send(request("MKCOL", std::move(url)), false);
    if (!answer) return fail(answer.error());
    if (answer->status != 201 && answer->status != 405)
      return fail(fmt::format("MKCOL base: {}", answer->status));
  }
  return {};
}

Status WebDavClient::mkcol(std::string_view path) {
  auto answer = send(request("MKCOL", url_for(path)), false);
  if (!answer) return fail(answer.error());
  if (answer->status != 201 && answer->status != 405)
    return fail(fmt::format("MKCOL {}: {}", path, answer->status));
  return {};
}

Status WebDavClient::remove(std::string_view path) {
  auto answer = send(request("DELETE", url_for(path)), false);
  if (!answer) return fail(answer.error());
  if (answer->status != 200 && answer->status != 204 && answer->status != 404)
    return fail(fmt::format("DELETE {}: {}", path, answer->status));
  return {};
}

Result<bool> WebDavClient::remove_if(std::string_view path, const Precondition& condition) {
  auto prepared = request("DELETE", url_for(path));
  prepared.headers.push_back(condition_header(condition));
  auto answer = send(prepared, false);
  if (!answer) return fail(answer.error());
  if (answer->status == 412) return false;
  if (answer->status != 200 && answer->status != 204)
    return fail(fmt::format("DELETE {}: {}", path, answer->status));
  return true;
}

Result<long> WebDavClient::upload(PreparedRequest prepared, std::string_view path,
                                  UploadSource content, std::string_view content_type) {
  prepared.headers.push_back(fmt::format("Content-Type: {}", content_type));
  HeaderList headers;
  if (auto ready = prepare(*http_client, prepared, headers); !ready) return fail(ready.error());
  CURL* easy = http_client->easy;
  UploadFeed feed{
      .source = &content,
      .reader = {upload_limiter ? &*upload_limiter : nullptr},
      .path = path,
      .length = content.length(),
      .remaining = content.length(),
  };
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(feed.length));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, feed_upload);
  curl_easy_setopt(easy, CURLOPT_READDATA, &feed);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);
  bound_by_progress(easy);
  CURLcode code = curl_easy_perform(easy);
  if (!feed.error.empty()) return fail(feed.error);
  if (code != CURLE_OK) return fail(transport_error(*http_client, code));
  long status = response_status(easy);
  // Only a stored body is checked for trailing bytes: a refusal may come before all was sent.
  if ((status == 201 || status == 204) && !feed.end_checked && !feed.check_no_more())
    return fail(feed.error);
  return status;
}

Status WebDavClient::put(std::string_view path, UploadSource content,
                         std::string_view content_type) {
  auto status = upload(request("PUT", url_for(path)), path, std::move(content), content_type);
  if (!status) return fail(status.error());
  if (*status != 201 && *status != 204) return fail(fmt::format("PUT {}: {}", path, *status));
  return {};
}

Result<bool> WebDavClient::put_if(std::string_view path, const Precondition& condition,
                                  UploadSource content, std::string_view content_type) {
  auto prepared = request("PUT", url_for(path));
  prepared.headers.push_back(condition_header(condition));
  auto status = upload(std::move(prepared), path, std::move(content), content_type);
  if (!status) return fail(status.error());
  if (*status == 412) return false;
  if (*status != 201 && *status != 204) return fail(fmt::format("PUT {}: {}", path, *status));
  return true;
}

Result<std::optional<std::string>> WebDavClient::etag_now(std::string_view path) {
  auto prepared = request("HEAD", url_for(path));
  HeaderList headers;
  if (auto ready = prepare(*http_client, prepared, headers); !ready) return fail(ready.error());
  CURL* easy = http_client->easy;
  std::string etag;
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keep_etag);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &etag);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
  CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) return fail(transport_error(*http_client, code));
  long status = response_status(easy);
  if (status == 404) return std::nullopt;
  if (status != 200) return fail(fmt::format("HEAD {}: {}", path, status));
  const size_t first = etag.find_first_not_of('"');
  if (first == std::string::npos) return std::string();
  return etag.substr(first, etag.find_last_not_of('"') + 1 - first);
}

Status WebDavClient::get(std::string_view path, const std::filesystem::path& target,
                         const std::function<Status()>& before_replace) {
  auto prepared = request("GET", url_for(path));
  HeaderList headers;
  if (auto ready = prepare(*http_client, prepared, headers); !ready) return ready;
  CURL* easy = http_client->easy;
  DownloadSink sink{
      .easy = easy,
      .reader = {download_limiter ? &*download_limiter : nullptr},
      .temp = temporary_sibling(target),
  };
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, store_download);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(ThrottledReader::kMaxPiece));
  bound_by_progress(easy);
  CURLcode code = curl_easy_perform(easy);

  auto abandon = [&sink](std::string message) -> Status {
    if (sink.fd >= 0) {
      ::close(sink.fd);
      ::unlink(sink.temp.c_str());
    }
    return fail(std::move(message));
  };
  if (!sink.error.empty()) return abandon(sink.error);
  if (code != CURLE_OK) return abandon(transport_error(*http_client, code));
  long status = response_status(easy);
  if (status != 200) return abandon(fmt::format("GET {}: {}", path, status));
  if (sink.fd < 0) {
    if (auto opened = sink.open_temp(); !opened) return opened;
  }
  if (::fsync(sink.fd) != 0) return abandon(os_error_text(errno));
  int closing = ::close(sink.fd);
  sink.fd = -1;
  auto remove_temp = [&sink](std::string message) -> Status {
    ::unlink(sink.temp.c_str());
    return fail(std::move(message));
  };
  if (closing != 0) return remove_temp(os_error_text(errno));
  if (before_replace) {
    if (auto allowed = before_replace(); !allowed) return remove_temp(allowed.error());
  }
  if (std::rename(sink.temp.c_str(), target.c_str()) != 0) return remove_temp(os_error_text(errno));
  return {};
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
