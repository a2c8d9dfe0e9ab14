#include "src/remote.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "src/settings.hpp"
#include "sync/curl_global.hpp"
#include "sync/json_text.hpp"

namespace vantu::app {
namespace {

constexpr long kRequestTimeoutMs = 5000;
constexpr size_t kBodyLimit = 16384;

struct ReasonPhrase {
  long status;
  std::string_view text;
};

// The IANA HTTP status code registry.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string status_text(long status) {
  auto known = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
  return fmt::format("{} {}", status,
                     known != std::end(kReasonPhrases) ? known->text : "<unknown status code>");
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

bool is_ok(long status) {
  return status == 200;
}

// One probe's HTTP client; its connection is reused for the second request.
struct ProbeClient {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  char error[CURL_ERROR_SIZE] = {};
};

std::expected<std::unique_ptr<ProbeClient>, std::string> make_client() {
  if (auto ready = sync::curl_global_ready(); !ready) return std::unexpected(ready.error());
  auto client = std::make_unique<ProbeClient>();
  client->easy.reset(curl_easy_init());
  if (!client->easy) return std::unexpected(std::string("the HTTP client could not be set up"));
  return client;
}

// The final answer's status, and its body when it was wanted and read whole within the limit.
struct Answer {
  long status = 0;
  std::optional<std::string> body;
};

struct Transfer {
  CURL* easy;
  bool (*wants_body)(long status);
  bool headers_done = false;
  bool body_refused = false;  // not wanted, or above the limit
  long status = 0;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  const std::string_view line(data, total);
  if (line != "\r\n" && line != "\n") return total;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  // An interim answer (100 Continue, 103 Early Hints); the final one follows.
  if (status < 200) return total;
  transfer.headers_done = true;
  transfer.status = status;
  curl_off_t declared = -1;
  curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  // Ending the transfer here leaves a body that is not wanted, or too large, unread.
  if (!transfer.wants_body(status) || declared > static_cast<curl_off_t>(kBodyLimit)) {
    transfer.body_refused = true;
    return 0;
  }
  return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  if (total > kBodyLimit - transfer.body.size()) {
    transfer.body_refused = true;
    return 0;
  }
  transfer.body.append(data, total);
  return total;
}

// A failure before the final answer's headers is a failed request; one after them only spoils
// the body.
std::expected<Answer, std::string> get(ProbeClient& client, const std::string& url,
                                       bool (*wants_body)(long status)) {
  CURL* easy = client.easy.get();
  Transfer transfer{.easy = easy, .wants_body = wants_body};
  client.error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, client.error);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy's CONNECT answer is not the server's.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(easy);
  if (!transfer.headers_done) {
    return std::unexpected(client.error[0] != '\0' ? std::string(client.error)
                                                   : std::string(curl_easy_strerror(code)));
  }
  Answer answer{.status = transfer.status};
  if (code == CURLE_OK && !transfer.body_refused) answer.body = std::move(transfer.body);
  return answer;
}

bool is_health_ok(const std::string& body) {
  auto value = sync::parse_json_strict(body);
  if (!value || !value->is_object() || value->size() != 1) return false;
  auto status = value->find("status");
  return status != value->end() && *status == "ok";
}

bool is_json_object(const std::string& body) {
  auto value = sync::parse_json_strict(body);
  return value && value->is_object();
}

std::string unreachable(const std::string& error) {
  return fmt::format("could not reach server: {}", error);
}

}  // namespace

std::expected<void, std::string> probe_origin(std::string_view origin) {
  auto client = make_client();
  if (!client) return std::unexpected(client.error());
  auto health = get(**client, fmt::format("{}/healthz", origin), is_success);
  if (!health) return std::unexpected(unreachable(health.error()));
  if (is_success(health->status) && health->body && is_health_ok(*health->body)) return {};
  auto config = get(**client, fmt::format("{}/api/v1/config", origin), is_ok);
  if (!config) return std::unexpected(unreachable(config.error()));
  if (is_ok(config->status) && config->body && is_json_object(*config->body)) return {};
  return std::unexpected(
      fmt::format("not a Vantu server? (/healthz answered {}, /api/v1/config {})",
                  status_text(health->status), status_text(config->status)));
}

shell::Json probe_server(std::string_view url) {
  shell::Json answer = shell::Json::object();
  auto origin = normalize_server_url(url);
  if (!origin) {
    answer["ok"] = false;
    answer["normalizedOrigin"] = "";
    answer["error"] = origin.error();
    return answer;
  }
  auto probed = probe_origin(*origin);
  answer["ok"] = probed.has_value();
  answer["normalizedOrigin"] = *origin;
  if (!probed) answer["error"] = probed.error();
  return answer;
}

std::expected<void, std::string> set_server_url(const shell::AppHandle& app, std::string_view url) {
  auto origin = normalize_server_url(url);
  if (!origin) return std::unexpected(origin.error());
  if (auto probed = probe_origin(*origin); !probed) return std::unexpected(probed.error());
  {
    auto changes = lock_settings_changes();
    Settings settings = load_settings(app);
    settings.server_url = *origin;
    if (auto saved = save_settings(app, settings); !saved) return std::unexpected(saved.error());
  }
  app.restart();
  return {};
}

}  // namespace vantu::app
