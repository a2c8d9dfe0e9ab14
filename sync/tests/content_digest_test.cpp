#include "sync/content_digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantu::sync {
namespace {

std::string digest_of(std::string_view text, size_t piece) {
  ContentDigest digest;
  for (size_t at = 0; at < text.size(); at += piece)
    digest.add({text.data() + at, std::min(piece, text.size() - at)});
  return digest.finish();
}

// The published SHA-256 values, however the bytes arrive.
TEST(ContentDigest, IsSha256InAnyPieces) {
  EXPECT_EQ(digest_of("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string long_text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (size_t piece : {1, 3, 64, 1000}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(digest_of("abc", piece),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of(long_text, piece),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  }
}

}  // namespace
}  // namespace vantu::sync
