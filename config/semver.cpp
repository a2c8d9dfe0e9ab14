#include "config/semver.hpp"

#include <fmt/format.h>
#include <charconv>

#include "base/ascii.hpp"

namespace vantu::config {

namespace {

bool is_identifier_char(char c) {
  return base::is_ascii_alnum(c) || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!base::is_ascii_digit(c)) return false;
  return true;
}

std::expected<std::uint64_t, std::string> number(std::string_view text, std::string_view what) {
  if (text.empty() || !all_digits(text))
    return std::unexpected(fmt::format("{} is not a number", what));
  if (text.size() > 1 && text[0] == '0')
    return std::unexpected(fmt::format("{} has a leading zero", what));
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::unexpected(fmt::format("{} is too large", what));
  return value;
}

// Numeric pre-release identifiers may not have leading zeros; build identifiers may.
std::expected<void, std::string> identifiers(std::string_view text, std::string_view what,
                                             bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return std::unexpected(fmt::format("{} has an empty identifier", what));
    for (char c : part)
      if (!is_identifier_char(c))
        return std::unexpected(fmt::format("{} has a character outside [0-9A-Za-z-]", what));
    if (numeric_rule && part.size() > 1 && part[0] == '0' && all_digits(part))
      return std::unexpected(fmt::format("{} has a number with a leading zero", what));
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semver(std::string_view text) {
  auto failed = [&](const std::string& reason) {
    return std::unexpected(fmt::format("invalid version {}: {}", text, reason));
  };
  SemanticVersion version;
  auto rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = rest.substr(plus + 1);
    if (auto ok = identifiers(build, "build metadata", false); !ok) return failed(ok.error());
    version.build_metadata = build;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = rest.substr(dash + 1);
    if (auto ok = identifiers(pre, "pre-release", true); !ok) return failed(ok.error());
    version.pre_release = pre;
    rest = rest.substr(0, dash);
  }
  auto first = rest.find('.');
  auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
    return failed("expected major.minor.patch");
  auto major = number(rest.substr(0, first), "major");
  auto minor = number(rest.substr(first + 1, second - first - 1), "minor");
  auto patch = number(rest.substr(second + 1), "patch");
  for (const auto* part : {&major, &minor, &patch})
    if (!*part) return failed(part->error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace vantu::config
