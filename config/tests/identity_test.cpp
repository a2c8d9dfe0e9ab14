#include <gtest/gtest.h>

#include "config/app_identity.hpp"

namespace vantu::config {
namespace {

TEST(AppIdentity, HoldsTheProgramsIdentity) {
  auto identity = app_identity();
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->product_name, "Vantu Desktop");
  EXPECT_EQ(identity->version, "0.1.0");
  EXPECT_EQ(identity->semantic_version, (SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(identity->package_name, "vantu-desktop");
  EXPECT_TRUE(identity->authors.empty());
  EXPECT_EQ(identity->description,
            "Vantu Desktop \xE2\x80\x94 native shell around the Vantu groupware web app");
  EXPECT_EQ(identity->description.size(), 65u);
}

TEST(AppIdentity, IdentifierIsThreeLowerCaseLabelsOfSixteenCharacters) {
  auto identity = app_identity();
  ASSERT_TRUE(identity);
  const auto& id = identity->identifier;
  ASSERT_EQ(id.size(), 16u);
  int dots = 0;
  bool label_start = true;
  for (char c : id) {
    if (c == '.') {
      EXPECT_FALSE(label_start) << "empty label in " << id;
      ++dots;
      label_start = true;
      continue;
    }
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << id;
    label_start = false;
  }
  EXPECT_FALSE(label_start) << id;
  EXPECT_EQ(dots, 2);
}

TEST(ModuleSettings, DeclareOnlyTheVantuScheme) {
  auto settings = module_settings();
  EXPECT_EQ(settings.dump(), R"({"deep-link":{"desktop":{"schemes":["vantu"]}}})");
}

TEST(DefaultWindowIcon, IsABrandSquareWithClearCornersAndAWhiteMark) {
  auto icon = default_window_icon();
  ASSERT_EQ(icon.size(), 4096u);
  auto pixel = [&](int x, int y) {
    auto at = icon.begin() + (y * window_icon_side + x) * 4;
    return std::array<std::uint8_t, 4>{at[0], at[1], at[2], at[3]};
  };
  using Px = std::array<std::uint8_t, 4>;
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(pixel(x, y), (Px{0, 0, 0, 0})) << x << "," << y;
  EXPECT_EQ(pixel(16, 4), (Px{0x0f, 0x6c, 0xbd, 0xff}));
  EXPECT_EQ(pixel(0, 16), (Px{0x0f, 0x6c, 0xbd, 0xff}));
  EXPECT_EQ(pixel(15, 23), (Px{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(default_window_icon(), icon);
}

}  // namespace
}  // namespace vantu::config
