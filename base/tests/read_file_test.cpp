#include "base/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::base {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }

  const vantu::testing::TempFolder temp_{"base-read"};
  const fs::path& folder_ = temp_.path();
};

TEST_F(ReadFile, GivesEveryByteWhateverTheSize) {
  // Sizes around the reader's 64 KiB step, and bytes that are not text.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                      size_t{3 * 65536 + 17}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>(i % 253);
    const auto got = read_whole_file(write("file", bytes));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_TRUE(**got == bytes) << size;
  }
}

TEST_F(ReadFile, OnlyAMissingFileIsNoValueEveryOtherFailureIsAnError) {
  const auto missing = read_whole_file(folder_ / "absent");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  // A file where a folder is meant is not "missing": the caller must hear of it.
  write("file", "x");
  EXPECT_EQ(read_whole_file(folder_ / "file" / "below"), std::unexpected(os_error_text(ENOTDIR)));
  EXPECT_EQ(read_whole_file(folder_), std::unexpected(os_error_text(EISDIR)));
}

TEST(ReadFull, FillsTheBufferAcrossPiecesAndStopsAtTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  ASSERT_EQ(::write(writer.get(), "ab", 2), 2);
  std::thread later([&] {
    EXPECT_EQ(::write(writer.get(), "cdef", 4), 4);
    writer.reset();
  });
  char buffer[4];
  const auto first = read_full(reader.get(), buffer);
  later.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string_view(buffer, *first), "abcd");
  const auto rest = read_full(reader.get(), buffer);
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string_view(buffer, *rest), "ef");
  EXPECT_EQ(read_full(writer.get(), buffer), std::unexpected(EBADF));  // closed above
}

}  // namespace
}  // namespace vantu::base
