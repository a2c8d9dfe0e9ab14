#include <fmt/format.h>

#include "shell/core/acl.hpp"
#include "shell/core/url.hpp"

namespace vantu::shell {

namespace {

// "*" matches any run of characters; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

std::expected<UrlParts, std::string> url_parts(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::unexpected(url.error());
  return UrlParts{url->scheme,
                  url->host ? serialize(*url->host) : std::string(),
                  url->port,
                  pathname(*url),
                  url->query.value_or(""),
                  url->fragment.value_or("")};
}

std::expected<RemoteUrlPattern, std::string> parse_remote_url_pattern(std::string_view text) {
  auto parts = url_parts(text);
  if (!parts)
    return std::unexpected(fmt::format("invalid remote URL pattern {}: {}", text, parts.error()));
  // Without a host the pattern would cover pages such as about:blank or data: documents.
  if (parts->host.empty())
    return std::unexpected(fmt::format("invalid remote URL pattern {}: no host", text));
  return RemoteUrlPattern{
      std::move(parts->scheme), std::move(parts->host),  parts->port,
      std::move(parts->path),   std::move(parts->query), std::move(parts->fragment)};
}

bool pattern_matches(const RemoteUrlPattern& pattern, const UrlParts& page) {
  if (pattern.scheme != page.scheme || pattern.host != page.host || pattern.port != page.port)
    return false;
  if (!pattern.path.empty() && pattern.path != "/" && !glob_matches(pattern.path, page.path))
    return false;
  if (!pattern.query.empty() && pattern.query != page.query) return false;
  return pattern.fragment.empty() || pattern.fragment == page.fragment;
}

}  // namespace vantu::shell
