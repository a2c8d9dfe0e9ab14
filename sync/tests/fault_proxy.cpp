#include "sync/tests/fault_proxy.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/ascii.hpp"
#include "base/write_all.hpp"
#include "tests/support/test_http.hpp"

namespace vantu::sync::testing {
namespace {

// One socket with what was read from it but not yet used.
struct Connection : vantu::testing::SocketReader {
  std::string read_exact(size_t count) {
    while (pending.size() < count && fill()) {
    }
    size_t take = std::min(count, pending.size());
    std::string out = pending.substr(0, take);
    pending.erase(0, take);
    return out;
  }

  std::optional<std::string> read_line() {
    for (;;) {
      if (size_t end = pending.find("\r\n"); end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        return line;
      }
      if (!fill()) return std::nullopt;
    }
  }

  // A chunked body: `raw` gets the bytes as sent, the result the decoded content.
  std::string read_chunked(std::string* raw) {
    std::string content;
    for (;;) {
      auto size_line = read_line();
      if (!size_line) return content;
      if (raw) *raw += *size_line + "\r\n";
      size_t size = std::strtoull(size_line->c_str(), nullptr, 16);
      if (size == 0) {
        while (auto trailer = read_line()) {
          if (raw) *raw += *trailer + "\r\n";
          if (trailer->empty()) break;
        }
        return content;
      }
      std::string data = read_exact(size + 2);
      if (raw) *raw += data;
      content += data.substr(0, std::min(size, data.size()));
    }
  }

  std::string read_to_close() {
    while (fill()) {
    }
    return std::exchange(pending, {});
  }
};

// The client may hang up on a made-up or cut answer; those sends are not checked.
using base::send_all;

struct Head {
  std::string first_line;
  std::vector<std::pair<std::string, std::string>> fields;  // name as sent, value

  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [key, value] : fields) {
      if (base::equals_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
  }
  void drop(std::string_view name) {
    std::erase_if(fields, [&](const auto& field) {
      return base::equals_ignoring_ascii_case(field.first, name);
    });
  }
  std::string text() const {
    std::string out = first_line + "\r\n";
    for (const auto& [key, value] : fields)
      out += key + ": " + value + "\r\n";
    return out + "\r\n";
  }
};

Head parse_head(const std::string& text) {
  Head head;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (first) {
      head.first_line = line;
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value_at = line.find_first_not_of(' ', colon + 1);
    head.fields.emplace_back(line.substr(0, colon),
                             value_at == std::string::npos ? "" : line.substr(value_at));
  }
  return head;
}

bool is_chunked(const Head& head) {
  auto encoding = head.get("Transfer-Encoding");
  return encoding && base::ascii_lower(*encoding).find("chunked") != std::string::npos;
}

// Closes with a reset rather than an orderly end, as a dying peer or network would.
void reset_close(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Status500:
      return "Status500";
    case FaultKind::DropMidAnswer:
      return "DropMidAnswer";
    case FaultKind::ShortBody:
      return "ShortBody";
    case FaultKind::DropMidUpload:
      return "DropMidUpload";
  }
  return "?";
}

int port_of(const std::string& base_url) {
  return std::atoi(base_url.c_str() + base_url.rfind(':') + 1);
}

FaultProxy::FaultProxy(int upstream_port) : upstream_port_(upstream_port) {
  const auto listener = vantu::testing::listen_on_loopback("fault proxy");
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

FaultProxy::~FaultProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_)
    worker.join();
}

std::string FaultProxy::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

void FaultProxy::add_rule(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
  rule_hits_.push_back(0);
}

void FaultProxy::fail_randomly(double p, uint64_t seed) {
  std::lock_guard lock(mutex_);
  probability_ = p;
  rng_.seed(seed);
}

void FaultProxy::stop_faults() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  rule_hits_.clear();
  probability_ = 0;
}

std::vector<std::string> FaultProxy::faults_done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::optional<FaultKind> FaultProxy::choose(const std::string& method, const std::string& target,
                                            bool has_body) {
  std::lock_guard lock(mutex_);
  std::optional<FaultKind> chosen;
  for (size_t i = 0; i < rules_.size(); ++i) {
    const auto& rule = rules_[i];
    if (!rule.method.empty() && rule.method != method) continue;
    if (target.find(rule.path_part) == std::string::npos) continue;
    ++rule_hits_[i];
    if (!chosen && (rule.occurrence == 0 || rule_hits_[i] == rule.occurrence)) chosen = rule.kind;
  }
  if (!chosen && probability_ > 0 &&
      std::uniform_real_distribution<double>(0, 1)(rng_) < probability_) {
    std::vector<FaultKind> kinds{FaultKind::Status500, FaultKind::DropMidAnswer,
                                 FaultKind::ShortBody};
    if (has_body) kinds.push_back(FaultKind::DropMidUpload);
    chosen = kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng_)];
  }
  if (chosen) done_.push_back(fmt::format("{} {} -> {}", method, target, fault_name(*chosen)));
  return chosen;
}

void FaultProxy::serve() {
  for (;;) {
    const int fd = vantu::testing::accept_connection(listener_);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void FaultProxy::handle(int client_fd) {
  Connection client{{client_fd}};
  Connection upstream;
  auto track = [this](int fd) {
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
  };
  // Forgets the descriptor before closing it, so the destructor never shuts down a reused number.
  auto finish = [this](int& fd, bool reset) {
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      std::erase(open_fds_, fd);
    }
    if (reset)
      reset_close(fd);
    else
      ::close(fd);
    fd = -1;
  };
  auto forward = [&](const std::string& bytes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (upstream.fd < 0) {
        upstream = Connection{{vantu::testing::connect_to_loopback(upstream_port_)}};
        if (upstream.fd < 0) return false;
        track(upstream.fd);
      }
      if (send_all(upstream.fd, bytes)) return true;
      finish(upstream.fd, false);
    }
    return false;
  };

  while (!stopping_) {
    auto head_text = client.read_head();
    if (!head_text) break;
    Head request = parse_head(*head_text);
    std::string method = request.first_line.substr(0, request.first_line.find(' '));
    size_t target_at = request.first_line.find(' ') + 1;
    std::string target =
        request.first_line.substr(target_at, request.first_line.find(' ', target_at) - target_at);
    size_t length = std::strtoull(request.get("Content-Length").value_or("0").c_str(), nullptr, 10);
    bool chunked = is_chunked(request);
    bool has_body = chunked || length > 0;
    auto fault = choose(method, target, has_body);

    if (auto expect = request.get("Expect");
        expect && base::equals_ignoring_ascii_case(*expect, "100-continue")) {
      (void)send_all(client.fd, "HTTP/1.1 100 Continue\r\n\r\n");
      request.drop("Expect");
    }
    if (fault == FaultKind::DropMidUpload) {
      std::string part = chunked ? client.read_exact(std::max<size_t>(client.pending.size(), 1))
                                 : client.read_exact(length / 2);
      forward(request.text() + part);
      finish(upstream.fd, true);
      finish(client.fd, true);
      return;
    }
    std::string body;
    if (chunked)
      client.read_chunked(&body);
    else
      body = client.read_exact(length);
    if (fault == FaultKind::Status500) {
      (void)send_all(client.fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
      continue;
    }
    if (!forward(request.text() + body)) break;

    std::optional<std::string> answer_text;
    Head answer;
    int status = 0;
    do {
      answer_text = upstream.read_head();
      if (!answer_text) break;
      answer = parse_head(*answer_text);
      status = std::atoi(answer.first_line.c_str() + answer.first_line.find(' ') + 1);
    } while (status >= 100 && status < 200);
    if (!answer_text) break;
    bool no_body = method == "HEAD" || status == 204 || status == 304;
    bool upstream_closes = false;
    std::string content;
    if (no_body) {
    } else if (is_chunked(answer)) {
      content = upstream.read_chunked(nullptr);
    } else if (auto declared = answer.get("Content-Length")) {
      content = upstream.read_exact(std::strtoull(declared->c_str(), nullptr, 10));
    } else {
      content = upstream.read_to_close();
      upstream_closes = true;
    }
    if (auto connection = answer.get("Connection");
        connection && base::equals_ignoring_ascii_case(*connection, "close"))
      upstream_closes = true;
    answer.drop("Transfer-Encoding");
    answer.drop("Content-Length");
    answer.drop("Connection");
    if (upstream_closes) finish(upstream.fd, false);

    if (fault == FaultKind::DropMidAnswer) {
      answer.fields.emplace_back("Content-Length", std::to_string(content.size()));
      std::string whole = answer.text() + content;
      size_t cut = content.empty() ? whole.size() / 2 : whole.size() - (content.size() + 1) / 2;
      (void)send_all(client.fd, std::string_view(whole).substr(0, cut));
      finish(upstream.fd, true);
      finish(client.fd, true);
      return;
    }
    if (fault == FaultKind::ShortBody) {
      size_t declared = content.empty() ? 16 : content.size();
      answer.fields.emplace_back("Content-Length", std::to_string(declared));
      (void)send_all(client.fd, answer.text() + content.substr(0, content.size() / 2));
      ::shutdown(client.fd, SHUT_WR);
      finish(upstream.fd, false);
      finish(client.fd, false);
      return;
    }
    if (!no_body) answer.fields.emplace_back("Content-Length", std::to_string(content.size()));
    if (!send_all(client.fd, answer.text() + content)) break;
  }
  finish(upstream.fd, false);
  finish(client.fd, false);
}

}  // namespace vantu::sync::testing
