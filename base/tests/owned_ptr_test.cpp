#include "base/owned_ptr.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vantu::base {
namespace {

std::vector<int*> released;

void release(int* value) {
  released.push_back(value);
}

using IntPtr = OwnedPtr<int, release>;
static_assert(sizeof(IntPtr) == sizeof(int*), "the release function takes no room");

TEST(OwnedPtr, ReleasesWhatItOwnsExactlyOnce) {
  released.clear();
  int a = 0;
  int b = 0;
  int c = 0;
  {
    IntPtr first(&a);
    IntPtr moved = std::move(first);
    EXPECT_EQ(first, nullptr);
    moved.reset(&b);
    EXPECT_EQ(released, std::vector<int*>{&a});
    IntPtr handed_on(&c);
    EXPECT_EQ(handed_on.release(), &c);
    IntPtr empty;
  }
  EXPECT_EQ(released, (std::vector<int*>{&a, &b}));
}

}  // namespace
}  // namespace vantu::base
