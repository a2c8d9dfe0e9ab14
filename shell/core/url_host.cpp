#include "shell/core/url_host.hpp"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "base/percent.hpp"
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
    int digit = radix == 16 ? base::hex_digit_value(c) : (base::is_ascii_digit(c) ? c - '0' : -1);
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
    while (length < 4 && more() && base::hex_digit_value(at(p)) >= 0) {
      value = value * 16 + base::hex_digit_value(at(p));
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
        if (!more() || !base::is_ascii_digit(at(p))) return invalid();
        std::optional<unsigned> ipv4_piece;
        while (more() && base::is_ascii_digit(at(p))) {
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

// The URL Standard's choices for UTS 46: no hyphen rules, no DNS lengths, no STD3 rules. ICU
// still reports what those rules would reject; those bits are dropped, every other one fails.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Opened once: the object is immutable and may be shared between threads.
std::expected<const UIDNA*, std::string> uts46() {
  static const auto opened = []() -> std::expected<const UIDNA*, std::string> {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) {
      return std::unexpected(
          fmt::format("international domain names unavailable ({})", u_errorName(status)));
    }
    return idna;
  }();
  return opened;
}

std::string idna_error_text(std::uint32_t errors) {
  static constexpr std::pair<std::uint32_t, const char*> names[] = {
      {UIDNA_ERROR_LEADING_COMBINING_MARK, "label starts with a combining mark"},
      {UIDNA_ERROR_DISALLOWED, "disallowed character"},
      {UIDNA_ERROR_PUNYCODE, "invalid punycode"},
      {UIDNA_ERROR_LABEL_HAS_DOT, "label has a dot"},
      {UIDNA_ERROR_INVALID_ACE_LABEL, "invalid xn-- label"},
      {UIDNA_ERROR_BIDI, "mixed text directions"},
      {UIDNA_ERROR_CONTEXTJ, "joiner outside its context"},
  };
  std::string text;
  for (const auto& [bit, name] : names) {
    if (!(errors & bit)) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text.empty() ? fmt::format("error bits {:#x}", errors) : text;
}

bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.size() >= 4 && base::ascii_lower(label[0]) == 'x' &&
        base::ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
      return true;
    }
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// An all-ASCII name is lowercased and kept even when one of its "xn--" labels would not
// decode: web sites use such names, so only a name with a non-ASCII code point goes to ICU.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

using IdnaConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                   UErrorCode*);

// Runs a conversion again with a larger buffer when the first one is too small.
std::expected<std::string, std::string> run_idna(IdnaConversion convert, const UIDNA* idna,
                                                 std::string_view input, UIDNAInfo& info) {
  if (input.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("host too long");
  std::string out(input.size() + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                           static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = convert(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                     static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) {
    return std::unexpected(
        fmt::format("international domain name not converted ({})", u_errorName(status)));
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// ICU 72's tables still map U+1E9E to "ss"; current ones map it to U+00DF, which nontransitional
// processing keeps.
std::string map_capital_sharp_s(std::string_view domain) {
  constexpr std::string_view capital = "\xE1\xBA\x9E";
  std::string out;
  out.reserve(domain.size());
  while (!domain.empty()) {
    if (domain.starts_with(capital)) {
      out += "\xC3\x9F";
      domain.remove_prefix(capital.size());
    } else {
      out += domain.front();
      domain.remove_prefix(1);
    }
  }
  return out;
}

// Without hyphen checks a label still may not decode to one that starts with "xn--"; ICU 72
// reports that only as hyphens in the third and fourth places, which are allowed here.
std::expected<bool, std::string> decodes_to_ace_label(const UIDNA* idna, std::string_view ascii) {
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto decoded = run_idna(uidna_nameToUnicodeUTF8, idna, ascii, info);
  if (!decoded) return std::unexpected(decoded.error());
  return has_ace_label(*decoded);
}

std::expected<std::string, std::string> idna_to_ascii(std::string_view domain) {
  auto idna = uts46();
  if (!idna) return std::unexpected(idna.error());
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto ascii = run_idna(uidna_nameToASCII_UTF8, *idna, map_capital_sharp_s(domain), info);
  if (!ascii) return ascii;
  std::uint32_t errors = info.errors & ~ignored_idna_errors;
  if (errors) {
    return std::unexpected(
        fmt::format("invalid international domain name ({})", idna_error_text(errors)));
  }
  if (info.errors & UIDNA_ERROR_HYPHEN_3_4) {
    auto ace = decodes_to_ace_label(*idna, *ascii);
    if (!ace) return std::unexpected(ace.error());
    if (*ace) return std::unexpected("invalid international domain name (label decodes to xn--)");
  }
  return ascii;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (needs_idna(domain)) {
    auto converted = idna_to_ascii(domain);
    if (!converted) return std::unexpected(converted.error());
    result = std::move(*converted);
  } else {
    result.reserve(domain.size());
    for (char c : domain)
      result.push_back(base::ascii_lower(c));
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
  auto ascii = domain_to_ascii(base::percent_decode_utf8(input));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  Host host;
  host.kind = Host::Kind::domain;
  host.name = std::move(*ascii);
  return host;
}

}  // namespace vantu::shell
