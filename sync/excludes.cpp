#include "sync/excludes.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/relative_path.hpp"
#include "base/utf8.hpp"
#include "sync/state_folder.hpp"

namespace vantu::sync {

namespace {

using Segments = std::vector<std::u32string_view>;

constexpr std::array<std::string_view, 3> kReservedNames = {".DS_Store", "Thumbs.db",
                                                            kStateFolderName};

template <class Predicate>
std::u32string_view trim(std::u32string_view text, Predicate drop) {
  while (!text.empty() && drop(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && drop(text.back()))
    text.remove_suffix(1);
  return text;
}

Segments split(std::u32string_view text) {
  Segments out;
  base::for_each_segment(text, [&](std::u32string_view segment) {
    out.push_back(segment);
    return true;
  });
  return out;
}

bool match(std::u32string_view pattern, std::u32string_view text) {
  constexpr size_t none = std::u32string_view::npos;
  size_t pi = 0;
  size_t ti = 0;
  size_t star = none;
  size_t mark = 0;
  while (ti < text.size()) {
    if (pi < pattern.size() && (pattern[pi] == U'?' || pattern[pi] == text[ti])) {
      ++pi;
      ++ti;
    } else if (pi < pattern.size() && pattern[pi] == U'*') {
      star = pi;
      mark = ti;
      ++pi;
    } else if (star != none) {
      pi = star + 1;
      ++mark;
      ti = mark;
    } else {
      return false;
    }
  }
  while (pi < pattern.size() && pattern[pi] == U'*')
    ++pi;
  return pi == pattern.size();
}

// One trimmed, non-empty pattern.
struct Pattern {
  std::vector<std::u32string> segments;
  bool anchored = false;
};

std::vector<Pattern> compile(std::span<const std::string> patterns) {
  std::vector<Pattern> out;
  out.reserve(patterns.size());
  for (const std::string& raw : patterns) {
    std::u32string decoded = base::decode_utf8(raw);
    const std::u32string_view trimmed =
        trim(trim(decoded, base::is_unicode_space), [](char32_t c) { return c == U'/'; });
    if (trimmed.empty()) continue;
    Pattern& pattern = out.emplace_back();
    for (std::u32string_view segment : split(trimmed))
      pattern.segments.emplace_back(segment);
    pattern.anchored = pattern.segments.size() > 1;
  }
  return out;
}

bool applies(const Pattern& pattern, const Segments& path) {
  if (!pattern.anchored) {
    return std::ranges::any_of(
        path, [&](auto segment) { return match(pattern.segments.front(), segment); });
  }
  if (path.size() < pattern.segments.size()) return false;
  for (size_t i = 0; i < pattern.segments.size(); ++i) {
    if (!match(pattern.segments[i], path[i])) return false;
  }
  return true;
}

bool excluded(std::string_view path, const std::vector<Pattern>& patterns) {
  if (patterns.empty()) return false;
  const std::u32string decoded = base::decode_utf8(path);
  const Segments segments = split(decoded);
  return std::ranges::any_of(patterns,
                             [&](const Pattern& pattern) { return applies(pattern, segments); });
}

template <class Listing>
void filter(Listing& listing, std::span<const std::string> patterns) {
  const std::vector<Pattern> compiled = compile(patterns);
  if (compiled.empty()) return;
  std::erase_if(listing, [&](const auto& item) { return excluded(item.first, compiled); });
}

}  // namespace

bool is_reserved_name(std::string_view name) {
  return std::ranges::find(kReservedNames, name) != kReservedNames.end();
}

bool has_reserved_segment(std::string_view path) {
  return !base::for_each_segment(
      path, [](std::string_view segment) { return !is_reserved_name(segment); });
}

void filter_remote_reserved(RemoteListing& listing) {
  std::erase_if(listing, [](const auto& item) { return has_reserved_segment(item.first); });
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  return match(base::decode_utf8(pattern), base::decode_utf8(text));
}

bool is_excluded(std::string_view path, std::span<const std::string> patterns) {
  return excluded(path, compile(patterns));
}

void filter_local_excluded(LocalListing& listing, std::span<const std::string> patterns) {
  filter(listing, patterns);
}

void filter_remote_excluded(RemoteListing& listing, std::span<const std::string> patterns) {
  filter(listing, patterns);
}

}  // namespace vantu::sync
