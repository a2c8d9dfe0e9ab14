#include "sync/content_digest.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace vantu::sync {

struct ContentDigest::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();

  State() {
    // Only a process out of memory or a libcrypto without SHA-256 gets here.
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      std::fputs("SHA-256 is not available\n", stderr);
      std::abort();
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) {}
ContentDigest::ContentDigest(ContentDigest&&) noexcept = default;
ContentDigest& ContentDigest::operator=(ContentDigest&&) noexcept = default;
ContentDigest::~ContentDigest() = default;

void ContentDigest::add(std::span<const char> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string ContentDigest::finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, value, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[value[i] >> 4];
    text += kHex[value[i] & 0xF];
  }
  return text;
}

}  // namespace vantu::sync
