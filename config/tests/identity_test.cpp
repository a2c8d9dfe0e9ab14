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

TEST(WindowIcon, IsTheBuiltInPngOfTheLauncherSize) {
  auto png = window_icon_png();
  ASSERT_TRUE(png) << png.error();
  // The signature, then the IHDR chunk: width and height big-endian, 8 bits, RGBA.
  ASSERT_GE(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>((*png)[at]); };
  EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), 128);
  EXPECT_EQ((byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23), 128);
  EXPECT_EQ(byte(24), 8);
  EXPECT_EQ(byte(25), 6);
}

}  // namespace
}  // namespace vantu::config
