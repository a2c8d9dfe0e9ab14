#pragma once

// SHA-256 of file contents, for checking later by content what a change token cannot vouch for.

#include <memory>
#include <span>
#include <string>

namespace vantu::sync {

// A running SHA-256 of the bytes added so far.
class ContentDigest {
 public:
  ContentDigest();
  ContentDigest(ContentDigest&&) noexcept;
  ContentDigest& operator=(ContentDigest&&) noexcept;
  ~ContentDigest();

  void add(std::span<const char> bytes);
  // The digest of everything added, as 64 lower-case hex digits; ends the digest.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantu::sync
