#include "shell/core/url_host.hpp"

#include <idn2.h>

#include <fmt/format.h>

#include <optional>

#include "shell/core/url_percent.hpp"

namespace vantu::shell {

namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Values above 2^32 are capped there: every such part makes the address invalid anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t cap = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = radix == 16 ? hex_digit_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > cap) value = cap;
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<Host, std::string> parse_ipv4(std::string_view domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view part = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return std::unexpected("IPv4 address with too many parts");
    auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected("invalid IPv4 address part");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected("IPv4 address part out of range");
  }
  std::uint64_t address = numbers[count - 1];
  if (address >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return std::unexpected("IPv4 address out of range");
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  Host host;
  host.kind = Host::Kind::ipv4;
  host.ipv4 = static_cast<std::uint32_t>(address);
  return host;
}

std::expected<Host, std::string> parse_ipv6(std::string_view input) {
  const auto invalid = [] { return std::unexpected(std::string("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto more = [&] { return p < input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (more()) {
    if (piece == 8) return invalid();
    if (at(p) == ':') {
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && more() && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (more() && at(p) == '.') {
      if (length == 0) return invalid();
      p -= length;
      if (piece > 6) return invalid();
      int numbers_seen = 0;
      while (more()) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return invalid();
          ++p;
        }
        if (!more() || !is_digit(at(p))) return invalid();
        std::optional<unsigned> ipv4_piece;
        while (more() && is_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (more() && at(p) == ':') {
      ++p;
      if (!more()) return invalid();
    } else if (more()) {
      return invalid();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }
  Host host;
  host.kind = Host::Kind::ipv6;
  host.ipv6 = address;
  return host;
}

std::expected<Host, std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return std::unexpected("invalid host character");
    }
  }
  Host host;
  host.kind = Host::Kind::opaque;
  append_percent_encoded(host.name, input, EncodeSet::c0_control);
  return host;
}

// ToASCII of one label. Browsers only lowercase ASCII labels, "xn--" ones included. Other labels
// go to libidn2 one at a time so that its limit on whole names does not apply. Its A-label round
// trip is off: it re-checks IDNA2008 rules that reject ASCII symbols such as "*" kept by UTS 46.
std::expected<void, std::string> append_ascii_label(std::string& out, std::string_view label) {
  bool ascii = true;
  for (char c : label)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : label)
      out.push_back(ascii_lower(c));
    return {};
  }
  uint8_t* converted = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(std::string(label).c_str()), &converted,
                          IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP);
  if (rc != IDN2_OK) {
    return std::unexpected(
        fmt::format("invalid international domain name ({})", idn2_strerror(rc)));
  }
  out.append(reinterpret_cast<const char*>(converted));
  idn2_free(converted);
  return {};
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (auto appended = append_ascii_label(result, label); !appended) {
      return std::unexpected(appended.error());
    }
    if (dot == std::string_view::npos) break;
    result.push_back('.');
    start = dot + 1;
  }
  if (result.empty()) return std::unexpected("empty host");
  for (char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::unexpected("invalid domain character");
    }
  }
  return result;
}

}  // namespace

std::expected<Host, std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(replace_invalid_utf8(percent_decode(input)));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  Host host;
  host.kind = Host::Kind::domain;
  host.name = std::move(*ascii);
  return host;
}

}  // namespace vantu::shell
