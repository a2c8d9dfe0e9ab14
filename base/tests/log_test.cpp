#include "base/log.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace vantu::base {
namespace {

TEST(Log, AFailureNobodyWaitsForIsLoggedWithWhatWasBeingDone) {
  ::testing::internal::CaptureStderr();
  log_failure(std::expected<void, std::string>(std::unexpected("disk full")), "saving the store");
  log_failure(std::expected<int, std::string>(7), "reading a number");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantu-desktop: saving the store: disk full\n");
}

}  // namespace
}  // namespace vantu::base
