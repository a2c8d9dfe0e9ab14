#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync/rate_limiter.hpp"
#include "sync/tests/fake_time.hpp"
#include "sync/throttled_reader.hpp"
#include "sync/upload_source.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

// At 1 byte per second from an empty bucket, every charge of n bytes sleeps exactly n seconds,
// so the recorded sleeps are the charges.
struct ChargeLog {
  FakeTime time;
  std::optional<RateLimiter> limiter = RateLimiter::create(1, time.clock());
};

std::string pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(ThrottledReader, UploadReadsAreCutAndChargedOnce) {
  ChargeLog log;
  ThrottledReader reader{&*log.limiter};
  auto content = pattern(100000);
  auto source = UploadSource::from_bytes(content);
  EXPECT_EQ(source.length(), 100000u);
  std::vector<char> buffer(200000);
  std::string received;
  std::vector<size_t> counts;
  for (;;) {
    auto n = reader.read(source, buffer);
    ASSERT_TRUE(n) << n.error();
    counts.push_back(*n);
    if (*n == 0) break;
    received.append(buffer.data(), *n);
  }
  EXPECT_EQ(counts, (std::vector<size_t>{65536, 34464, 0}));
  EXPECT_EQ(log.time.sleeps, (std::vector<double>{65536, 34464}));
  EXPECT_EQ(received, content);
}

TEST(ThrottledReader, EmptyUploadChargesNothing) {
  ChargeLog log;
  ThrottledReader reader{&*log.limiter};
  auto source = UploadSource::from_bytes("");
  char buffer[16];
  auto n = reader.read(source, buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(log.time.sleeps.empty());
}

TEST(ThrottledReader, UploadFromFileStreamsItsContent) {
  const vantu::testing::TempFolder temp("throttled_reader");
  auto path = temp.path() / "source.bin";
  auto content = pattern(300000);
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  auto source = UploadSource::open_file(path);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->length(), content.size());
  ThrottledReader reader;
  std::vector<char> buffer(100000);
  std::string received;
  for (;;) {
    auto n = reader.read(*source, buffer);
    ASSERT_TRUE(n) << n.error();
    ASSERT_LE(*n, ThrottledReader::kMaxPiece);
    if (*n == 0) break;
    received.append(buffer.data(), *n);
  }
  EXPECT_EQ(received, content);
  std::filesystem::remove(path);
}

TEST(ThrottledReader, MissingFileIsAnOsError) {
  auto source = UploadSource::open_file("/nonexistent-folder-for-test/x");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), "No such file or directory (os error 2)");
}

TEST(ThrottledReader, DownloadPiecesAreCutAndChargedAfterWriting) {
  ChargeLog log;
  ThrottledReader reader{&*log.limiter};
  auto body = pattern(150000);
  std::string written;
  std::vector<size_t> pieces;
  auto passed = reader.pass(body, [&](std::span<const char> piece) -> Status {
    EXPECT_EQ(log.time.sleeps.size(), pieces.size());
    pieces.push_back(piece.size());
    written.append(piece.data(), piece.size());
    return {};
  });
  ASSERT_TRUE(passed);
  EXPECT_EQ(pieces, (std::vector<size_t>{65536, 65536, 18928}));
  EXPECT_EQ(log.time.sleeps, (std::vector<double>{65536, 65536, 18928}));
  EXPECT_EQ(written, body);
}

TEST(ThrottledReader, DownloadSinkErrorStopsWithoutCharge) {
  ChargeLog log;
  ThrottledReader reader{&*log.limiter};
  auto body = pattern(150000);
  int calls = 0;
  auto passed = reader.pass(body, [&](std::span<const char>) -> Status {
    if (++calls == 2) return fail("disk full");
    return {};
  });
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error(), "disk full");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log.time.sleeps, (std::vector<double>{65536}));
}

}  // namespace
}  // namespace vantu::sync
