#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace vantu::base {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFd, ClosesWhatItOwnsOnceWhenItGoes) {
  int raw;
  {
    UniqueFd fd(open_null());
    raw = fd.get();
    EXPECT_TRUE(fd);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(UniqueFd(-1));
}

TEST(UniqueFd, AMoveHandsTheDescriptorOnAndClosesTheOneReplaced) {
  UniqueFd first(open_null());
  const int raw = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): what a move leaves is the test
  EXPECT_EQ(second.get(), raw);

  UniqueFd third(open_null());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move): what a move leaves is the test
  EXPECT_EQ(third.get(), raw);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFd, ReleaseGivesUpAndCloseReports) {
  UniqueFd fd(open_null());
  const int raw = fd.release();
  EXPECT_FALSE(fd);
  EXPECT_TRUE(is_open(raw));
  ::close(raw);

  UniqueFd held(open_null());
  const int closed = held.get();
  EXPECT_TRUE(held.close());
  EXPECT_FALSE(held);
  EXPECT_FALSE(is_open(closed));
  EXPECT_TRUE(held.close());  // nothing left to close
}

TEST(UniqueFd, ClosingOnAFailurePathKeepsErrno) {
  UniqueFd fd(open_null());
  errno = ENOSPC;
  fd.reset();
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace vantu::base
