#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantu::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // after "-", without it
  std::string build_metadata;  // after "+", without it
  bool operator==(const SemanticVersion&) const = default;
};

// "major.minor.patch[-pre-release][+build]" with Semantic Versioning 2.0.0's rules: numbers
// without leading zeros, dot-separated identifiers of [0-9A-Za-z-], none empty.
std::expected<SemanticVersion, std::string> parse_semver(std::string_view text);

}  // namespace vantu::config
