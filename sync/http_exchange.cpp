#include "sync/http_exchange.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/ascii.hpp"
#include "sync/http_date.hpp"
#include "sync/webdav_url.hpp"

namespace vantu::sync {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds a listing or a small request as a whole, and the wait for the head of any answer.
constexpr std::chrono::seconds kTimeout{600};
constexpr int kMaxRedirects = 10;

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

}  // namespace

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

void drop_connection(CurlHandle& http) {
  curl_easy_cleanup(http.easy);
  http.easy = curl_easy_init();
}

Result<long> perform_exchange(CurlHandle& http, const PreparedRequest& prepared,
                              std::string_view path, Exchange& exchange,
                              const ExchangeLimits& limits) {
  if (exchange.name.empty()) exchange.name = fmt::format("{} {}", prepared.method, path);
  PreparedRequest attempt = prepared;
  for (int redirects = 0;; ++redirects) {
    HeaderList headers;
    if (auto ready = prepare(http, attempt, headers); !ready) return fail(ready.error());
    CURL* easy = http.easy;
    exchange.watch = RequestWatch{
        .name = exchange.name,
        .cancelled = limits.cancelled,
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
    auto failed = [&http](std::string message) -> Result<long> {
      drop_connection(http);
      return fail(std::move(message));
    };
    if (!watch.error.empty()) return failed(watch.error);
    if (exchange.sink_error != nullptr && !exchange.sink_error->empty())
      return failed(*exchange.sink_error);
    if (code != CURLE_OK) return failed(transport_error(http, code));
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
    if (const std::string origin = url_origin(target); origin != limits.origin)
      return failed(fmt::format("{}: redirected to another server, {}", exchange.name, origin));
    if (redirects == kMaxRedirects)
      return failed(
          fmt::format("{}: Maximum ({}) redirects followed", exchange.name, kMaxRedirects));
    if (exchange.can_resend && !exchange.can_resend())
      return failed(fmt::format("{}: redirected after its body was sent", exchange.name));
    attempt.url = target;
  }
}

}  // namespace vantu::sync
