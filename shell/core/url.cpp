#include "shell/core/url.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "shell/core/url_host.hpp"
#include "shell/core/url_percent.hpp"

namespace vantu::shell {

namespace {

constexpr int eof = -1;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && base::is_ascii_letter(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && base::is_ascii_letter(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || base::equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || base::equals_ignoring_ascii_case(s, ".%2e") ||
         base::equals_ignoring_ascii_case(s, "%2e.") ||
         base::equals_ignoring_ascii_case(s, "%2e%2e");
}

std::vector<std::string>& segments(Url& url) {
  return std::get<std::vector<std::string>>(url.path);
}

void shorten_path(Url& url) {
  auto& path = segments(url);
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
    --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return base::replace_invalid_utf8(out);
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, std::string> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(input_[i]) : eof;
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  std::string_view from_pointer() const {
    return p_ < size() ? std::string_view(input_).substr(p_) : std::string_view();
  }
  bool special_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_authority(int c) const {
    return c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Runs the state's function on c, the code point at the pointer (eof past the end). Each may
  // move the pointer and change the state; only those that can fail return an error.
  std::expected<void, std::string> step(int c);
  void scheme_start_state(int c);
  void scheme_state(int c);
  std::expected<void, std::string> no_scheme_state(int c);
  void special_relative_or_authority_state(int c);
  void path_or_authority_state(int c);
  void relative_state(int c);
  void relative_slash_state(int c);
  void special_authority_slashes_state(int c);
  void special_authority_ignore_slashes_state(int c);
  std::expected<void, std::string> authority_state(int c);
  std::expected<void, std::string> host_state(int c);
  std::expected<void, std::string> port_state(int c);
  void file_state(int c);
  void file_slash_state(int c);
  std::expected<void, std::string> file_host_state(int c);
  void path_start_state(int c);
  void path_state(int c);
  void opaque_path_state(int c);
  void query_state(int c);
  void fragment_state(int c);
  std::expected<void, std::string> take_host();
  void finish_query();
  void finish_path_segment(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  State state_ = State::scheme_start;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::expected<Url, std::string> Parser::run() {
  for (p_ = 0;; ++p_) {
    int c = at(p_);
    if (auto stepped = step(c); !stepped) return std::unexpected(stepped.error());
    if (c == eof && p_ >= size()) break;
  }
  return std::move(url_);
}

std::expected<void, std::string> Parser::take_host() {
  auto host = parse_host(buffer_, !special_);
  if (!host) return std::unexpected(host.error());
  url_.host = std::move(*host);
  buffer_.clear();
  return {};
}

void Parser::finish_query() {
  append_percent_encoded(*url_.query, buffer_,
                         special_ ? EncodeSet::special_query : EncodeSet::query);
  buffer_.clear();
}

void Parser::finish_path_segment(int c) {
  auto& path = segments(url_);
  bool slash = special_slash(c);
  if (is_double_dot_segment(buffer_)) {
    shorten_path(url_);
    if (!slash) path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) path.emplace_back();
  } else {
    if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    path.push_back(std::move(buffer_));
  }
  buffer_.clear();
}

std::expected<void, std::string> Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      scheme_start_state(c);
      return {};
    case State::scheme:
      scheme_state(c);
      return {};
    case State::no_scheme:
      return no_scheme_state(c);
    case State::special_relative_or_authority:
      special_relative_or_authority_state(c);
      return {};
    case State::path_or_authority:
      path_or_authority_state(c);
      return {};
    case State::relative:
      relative_state(c);
      return {};
    case State::relative_slash:
      relative_slash_state(c);
      return {};
    case State::special_authority_slashes:
      special_authority_slashes_state(c);
      return {};
    case State::special_authority_ignore_slashes:
      special_authority_ignore_slashes_state(c);
      return {};
    case State::authority:
      return authority_state(c);
    case State::host:
      return host_state(c);
    case State::port:
      return port_state(c);
    case State::file:
      file_state(c);
      return {};
    case State::file_slash:
      file_slash_state(c);
      return {};
    case State::file_host:
      return file_host_state(c);
    case State::path_start:
      path_start_state(c);
      return {};
    case State::path:
      path_state(c);
      return {};
    case State::opaque_path:
      opaque_path_state(c);
      return {};
    case State::query:
      query_state(c);
      return {};
    case State::fragment:
      fragment_state(c);
      return {};
  }
  return {};
}

// `c` is a byte or eof, which as a char (0xFF) is neither letter nor digit.
void Parser::scheme_start_state(int c) {
  if (base::is_ascii_letter(static_cast<char>(c))) {
    buffer_.push_back(base::ascii_lower(static_cast<char>(c)));
    state_ = State::scheme;
  } else {
    state_ = State::no_scheme;
    --p_;
  }
}

void Parser::scheme_state(int c) {
  if (base::is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(base::ascii_lower(static_cast<char>(c)));
  } else if (c == ':') {
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special_ && base_ && base_->scheme == url_.scheme) {
      state_ = State::special_relative_or_authority;
    } else if (special_) {
      state_ = State::special_authority_slashes;
    } else if (at(p_ + 1) == '/') {
      state_ = State::path_or_authority;
      ++p_;
    } else {
      url_.path = std::string();
      state_ = State::opaque_path;
    }
  } else {
    buffer_.clear();
    state_ = State::no_scheme;
    p_ = -1;
  }
}

std::expected<void, std::string> Parser::no_scheme_state(int c) {
  if (!base_ || (base_->has_opaque_path() && c != '#')) {
    return std::unexpected("relative URL without a base");
  }
  if (base_->has_opaque_path()) {
    set_scheme(base_->scheme);
    url_.path = base_->path;
    url_.query = base_->query;
    url_.fragment.emplace();
    state_ = State::fragment;
  } else {
    state_ = base_->scheme == "file" ? State::file : State::relative;
    --p_;
  }
  return {};
}

void Parser::special_relative_or_authority_state(int c) {
  if (c == '/' && at(p_ + 1) == '/') {
    state_ = State::special_authority_ignore_slashes;
    ++p_;
  } else {
    state_ = State::relative;
    --p_;
  }
}

void Parser::path_or_authority_state(int c) {
  if (c == '/') {
    state_ = State::authority;
  } else {
    state_ = State::path;
    --p_;
  }
}

void Parser::relative_state(int c) {
  set_scheme(base_->scheme);
  if (special_slash(c)) {
    state_ = State::relative_slash;
    return;
  }
  copy_authority_from_base();
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c != eof) {
    url_.query.reset();
    shorten_path(url_);
    state_ = State::path;
    --p_;
  }
}

void Parser::relative_slash_state(int c) {
  if (special_ && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    state_ = State::authority;
  } else {
    copy_authority_from_base();
    state_ = State::path;
    --p_;
  }
}

void Parser::special_authority_slashes_state(int c) {
  if (c == '/' && at(p_ + 1) == '/') {
    ++p_;
  } else {
    --p_;
  }
  state_ = State::special_authority_ignore_slashes;
}

void Parser::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::authority;
    --p_;
  }
}

std::expected<void, std::string> Parser::authority_state(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char ch : buffer_) {
      if (ch == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                             static_cast<unsigned char>(ch), EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return std::unexpected("missing host");
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

std::expected<void, std::string> Parser::host_state(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return std::unexpected("missing host");
    if (auto taken = take_host(); !taken) return taken;
    state_ = State::port;
  } else if (ends_authority(c)) {
    --p_;
    if (special_ && buffer_.empty()) return std::unexpected("missing host");
    if (auto taken = take_host(); !taken) return taken;
    state_ = State::path_start;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

std::expected<void, std::string> Parser::port_state(int c) {
  if (base::is_ascii_digit(static_cast<char>(c))) {
    buffer_.push_back(static_cast<char>(c));
  } else if (ends_authority(c)) {
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char digit : buffer_) {
        value = value * 10 + (digit - '0');
        if (value > 65535) return std::unexpected("invalid port number");
      }
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(value);
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --p_;
  } else {
    return std::unexpected("invalid port number");
  }
  return {};
}

void Parser::file_state(int c) {
  set_scheme("file");
  url_.host = Host{};
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    } else if (c != eof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path(url_);
      } else {
        segments(url_).clear();
      }
      state_ = State::path;
      --p_;
    }
  } else {
    state_ = State::path;
    --p_;
  }
}

void Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
  } else {
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->has_opaque_path()) {
        const auto& base_path = std::get<std::vector<std::string>>(base_->path);
        if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
          segments(url_).push_back(base_path[0]);
        }
      }
    }
    state_ = State::path;
    --p_;
  }
}

std::expected<void, std::string> Parser::file_host_state(int c) {
  if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = Host{};
      state_ = State::path_start;
    } else {
      if (auto taken = take_host(); !taken) return taken;
      if (url_.host->kind == Host::Kind::domain && url_.host->name == "localhost") {
        url_.host = Host{};
      }
      state_ = State::path_start;
    }
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

void Parser::path_start_state(int c) {
  if (special_) {
    state_ = State::path;
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c != eof) {
    state_ = State::path;
    if (c != '/') --p_;
  }
}

void Parser::path_state(int c) {
  if (c == eof || special_slash(c) || c == '?' || c == '#') {
    finish_path_segment(c);
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    }
  } else {
    append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
  }
}

void Parser::opaque_path_state(int c) {
  auto& path = std::get<std::string>(url_.path);
  if (c == '?') {
    url_.query.emplace();
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment.emplace();
    state_ = State::fragment;
  } else if (c == ' ') {
    int next = at(p_ + 1);
    path.append(next == '?' || next == '#' ? "%20" : " ");
  } else if (c != eof) {
    append_percent_encoded(path, static_cast<unsigned char>(c), EncodeSet::c0_control);
  }
}

void Parser::query_state(int c) {
  if (c == eof || c == '#') {
    finish_query();
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    }
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
}

void Parser::fragment_state(int c) {
  if (c != eof) {
    append_percent_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
  }
}

std::string ipv4_text(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      i += best_length - 1;
      continue;
    }
    out.append(fmt::format("{:x}", address[i]));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

std::string serialize(const Host& host) {
  switch (host.kind) {
    case Host::Kind::ipv4:
      return ipv4_text(host.ipv4);
    case Host::Kind::ipv6:
      return ipv6_text(host.ipv6);
    case Host::Kind::domain:
    case Host::Kind::opaque:
      return host.name;
    case Host::Kind::empty:
      return {};
  }
  return {};
}

std::string serialize(const Url& url) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.host) {
    out.append("//");
    if (!url.username.empty() || !url.password.empty()) {
      out.append(url.username);
      if (!url.password.empty()) {
        out.push_back(':');
        out.append(url.password);
      }
      out.push_back('@');
    }
    out.append(host(url));
  } else if (!url.has_opaque_path()) {
    const auto& path = std::get<std::vector<std::string>>(url.path);
    if (path.size() > 1 && path[0].empty()) out.append("/.");
  }
  out.append(pathname(url));
  if (url.query) {
    out.push_back('?');
    out.append(*url.query);
  }
  if (url.fragment) {
    out.push_back('#');
    out.append(*url.fragment);
  }
  return out;
}

std::string protocol(const Url& url) {
  return url.scheme + ":";
}
std::string username(const Url& url) {
  return url.username;
}
std::string password(const Url& url) {
  return url.password;
}

std::string host(const Url& url) {
  if (!url.host) return {};
  std::string out = serialize(*url.host);
  if (url.port) out.append(fmt::format(":{}", *url.port));
  return out;
}

std::string hostname(const Url& url) {
  return url.host ? serialize(*url.host) : std::string();
}
std::string port(const Url& url) {
  return url.port ? fmt::format("{}", *url.port) : std::string();
}

std::string pathname(const Url& url) {
  if (url.has_opaque_path()) return std::get<std::string>(url.path);
  std::string out;
  for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::string search(const Url& url) {
  return url.query && !url.query->empty() ? "?" + *url.query : std::string();
}

std::string hash(const Url& url) {
  return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : std::string();
}

std::string origin(const Url& url) {
  if (url.scheme == "blob") {
    auto inner = parse_url(pathname(url));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin(*inner);
    return "null";
  }
  if (!default_port(url.scheme) || !url.host) return "null";
  return url.scheme + "://" + host(url);
}

}  // namespace vantu::shell
