#include "base/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vantu::base {
namespace {

TEST(OsError, IsTheSystemsTextWithItsNumber) {
  struct Case {
    int error_number;
    const char* expected;
  };
  for (const Case& c : {Case{ENOENT, "No such file or directory (os error 2)"},
                        Case{EACCES, "Permission denied (os error 13)"},
                        Case{EISDIR, "Is a directory (os error 21)"},
                        Case{ENOTEMPTY, "Directory not empty (os error 39)"}})
    EXPECT_EQ(os_error_text(c.error_number), c.expected);
}

}  // namespace
}  // namespace vantu::base
