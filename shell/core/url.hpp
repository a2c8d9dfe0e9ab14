#pragma once

// URLs as web browsers parse them (the WHATWG URL Standard), so that origins, deep links,
// mailto: links and permission patterns are read exactly the way the web view reads them.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantu::shell {

struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  std::string name;  // the ASCII domain, or the percent-encoded opaque host
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};

  bool operator==(const Host&) const = default;
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // never the scheme's default port
  // Segments of a hierarchical path, or the opaque path of URLs such as "mailto:" ones.
  std::variant<std::vector<std::string>, std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }

  bool operator==(const Url&) const = default;
};

// Parses UTF-8 text (invalid sequences read as U+FFFD), relative to base when one is given.
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// The href: the URL written out in its normal form; parse_url reads it back to the same Url.
std::string serialize(const Url& url);
std::string serialize(const Host& host);

// The components as a web page's URL object shows them.
std::string protocol(const Url& url);  // "https:"
std::string username(const Url& url);
std::string password(const Url& url);
std::string host(const Url& url);      // hostname plus ":port" when there is a port
std::string hostname(const Url& url);  // "[::1]" for IPv6 hosts
std::string port(const Url& url);      // "" for the default port
std::string pathname(const Url& url);
std::string search(const Url& url);  // "?q" or ""
std::string hash(const Url& url);    // "#f" or ""

// "scheme://host[:port]" for http, https, ws, wss and ftp URLs, the origin of the inner URL
// for blob: URLs, and "null" for every other (opaque) origin.
std::string origin(const Url& url);

}  // namespace vantu::shell
