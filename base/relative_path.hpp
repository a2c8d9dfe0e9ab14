#pragma once

// Relative paths as "/"-separated text ("Docs/a.txt"), the form both sides of a sync are named in.

#include <cstddef>
#include <string_view>

namespace vantu::base {

// Calls `visit` with each non-empty segment of `path` in order, until it returns false; whether
// it never did. "/a//b/" has the segments "a" and "b". For bytes and for decoded text alike.
template <class Char, class Visit>
constexpr bool for_each_segment(std::basic_string_view<Char> path, Visit visit) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(Char('/'), start);
    if (end == path.npos) end = path.size();
    if (end > start && !visit(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// The folder part of `path`: "a/b" for "a/b/c", "" for a top-level name.
constexpr std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == path.npos ? std::string_view{} : path.substr(0, slash);
}

// The last segment of `path`: "c" for "a/b/c", the whole of a top-level name.
constexpr std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == path.npos ? path : path.substr(slash + 1);
}

}  // namespace vantu::base
