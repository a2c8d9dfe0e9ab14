#include "src/url_scheme_texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantu::app {
namespace {

TEST(UrlSchemeTexts, ValuesInWriteOrder) {
  EXPECT_EQ(url_scheme_registry_values("vantu", "org.example.desk", "C:\\Apps\\Desk\\app.exe"),
            (std::vector<RegistryValue>{
                {"Software\\Classes\\vantu", "", "URL:org.example.desk protocol"},
                {"Software\\Classes\\vantu", "URL Protocol", ""},
                {"Software\\Classes\\vantu\\DefaultIcon", "", "C:\\Apps\\Desk\\app.exe,0"},
                {"Software\\Classes\\vantu\\shell\\open\\command", "",
                 "\"C:\\Apps\\Desk\\app.exe\" \"%1\""},
            }));
}

TEST(UrlSchemeTexts, ValuesUseThePathWithoutAVerbatimPrefix) {
  auto values =
      url_scheme_registry_values("mailto", "org.example.desk", "\\\\?\\D:\\Program Files\\a.exe");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].key, "Software\\Classes\\mailto");
  EXPECT_EQ(values[2].data, "D:\\Program Files\\a.exe,0");
  EXPECT_EQ(values[3].data, "\"D:\\Program Files\\a.exe\" \"%1\"");
}

TEST(UrlSchemeTexts, VerbatimPrefixRule) {
  const std::string long_name(255, 'n');
  const std::string too_long_name(256, 'n');
  // "C:\" plus components up to 260 characters in all.
  const std::string at_limit = "C:\\" + long_name.substr(0, 254) + "\\ab";
  const std::string over_limit = at_limit + "c";
  const std::string two_byte_name = std::string(127, 'x') + "\xC3\xA9";  // 128 characters
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\?\\C:\\Apps\\Desk\\app.exe", "C:\\Apps\\Desk\\app.exe"},
      {"\\\\?\\z:\\app.exe", "z:\\app.exe"},
      {"\\\\?\\C:\\", "C:\\"},
      {"\\\\?\\C:\\" + long_name, "C:\\" + long_name},
      {"\\\\?\\" + at_limit, at_limit},
      {"\\\\?\\" + over_limit, "\\\\?\\" + over_limit},
      {"\\\\?\\C:\\" + too_long_name, "\\\\?\\C:\\" + too_long_name},
      {"\\\\?\\C:\\" + two_byte_name, "C:\\" + two_byte_name},
      {"C:\\Apps\\app.exe", "C:\\Apps\\app.exe"},
      {"\\\\?\\UNC\\server\\share\\app.exe", "\\\\?\\UNC\\server\\share\\app.exe"},
      {"\\\\?\\1:\\app.exe", "\\\\?\\1:\\app.exe"},
      {"\\\\?\\C:app.exe", "\\\\?\\C:app.exe"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"\\\\?\\C:\\a\\\\b", "\\\\?\\C:\\a\\\\b"},
      {"\\\\?\\C:\\a\\", "\\\\?\\C:\\a\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\.\\b"},
      {"\\\\?\\C:\\dir \\app.exe", "\\\\?\\C:\\dir \\app.exe"},
      {"\\\\?\\C:\\dir.\\app.exe", "\\\\?\\C:\\dir.\\app.exe"},
      {"\\\\?\\C:\\a/b\\app.exe", "\\\\?\\C:\\a/b\\app.exe"},
      {"\\\\?\\C:\\a\tb", "\\\\?\\C:\\a\tb"},
      {"\\\\?\\C:\\a|b", "\\\\?\\C:\\a|b"},
      {"\\\\?\\C:\\a:b", "\\\\?\\C:\\a:b"},
      {"\\\\?\\C:\\a*b", "\\\\?\\C:\\a*b"},
      {"\\\\?\\C:\\a?b", "\\\\?\\C:\\a?b"},
      {"\\\\?\\C:\\a\"b", "\\\\?\\C:\\a\"b"},
      {"\\\\?\\C:\\a<b>", "\\\\?\\C:\\a<b>"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_verbatim_prefix(input), expected) << input;
  }
}

TEST(UrlSchemeTexts, ReservedDeviceNamesKeepThePrefix) {
  const std::string reserved[] = {"AUX",     "nul",        "Prn",          "CON",
                                  "com1",    "COM9",       "lpt1",         "LPT9",
                                  "con.txt", "Nul.tar.gz", "dir\\aux.exe", "con.txt\\a"};
  for (const std::string& name : reserved) {
    std::string path = "\\\\?\\C:\\" + name;
    EXPECT_EQ(strip_verbatim_prefix(path), path) << name;
  }
  const std::string ordinary[] = {"COM0", "LPT10", "COM", "CONSOLE", "aux1", ".con", "auxx.txt"};
  for (const std::string& name : ordinary) {
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\" + name), "C:\\" + name) << name;
  }
}

}  // namespace
}  // namespace vantu::app
