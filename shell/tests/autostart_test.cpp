#include "shell/core/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/core/desktop_files.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;

TEST(AutostartEntry, QuotesTheProgramAndReservedArguments) {
  struct Case {
    std::string executable;
    std::vector<std::string> arguments;
    std::string exec_line;
  };
  const Case cases[] = {
      {"/opt/vantu/vantu-desktop",
       {"--minimized"},
       R"(Exec="/opt/vantu/vantu-desktop" --minimized)"},
      {"/home/a b/app", {}, R"(Exec="/home/a b/app")"},
      // Inside quotes a backslash is escaped once for Exec and once more for the string value.
      {R"(/x/"q"$`\)", {}, R"(Exec="/x/\\"q\\"\\$\\`\\\\")"},
      {"/x/100%", {"50%", "a b", ""}, R"(Exec="/x/100%%" 50%% "a b" "")"},
  };
  for (const auto& c : cases) {
    auto text = autostart_entry_text("Vantu Desktop", c.executable, c.arguments);
    EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nName=Vantu Desktop\n"), std::string::npos) << text;
  }
}

TEST(AutostartEntry, HiddenTrueInTheDesktopEntryGroupDisables) {
  struct Case {
    std::string_view text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled) << c.text;
}

class AutostartFile : public ::testing::Test {
 protected:
  const vantu::testing::TempFolder temp_{"autostart-test"};
  const fs::path folder_ = temp_.path() / "config";
};

TEST_F(AutostartFile, EnableWritesTheEntryAndDisableRemovesIt) {
  XdgAutostart autostart(autostart_entry_path(folder_, "com.example.app"), "Vantu Desktop",
                         "/opt/app");
  EXPECT_EQ(autostart.entry_file(), folder_ / "autostart" / "com.example.app.desktop");
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());

  std::vector<std::string> arguments{"--minimized"};
  ASSERT_TRUE(autostart.enable(arguments));
  EXPECT_EQ(autostart.is_enabled(), true);
  auto text = read_text_file(autostart.entry_file());
  ASSERT_TRUE(text && text->has_value());
  EXPECT_EQ(**text, autostart_entry_text("Vantu Desktop", "/opt/app", arguments));

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(autostart.entry_file()));
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST_F(AutostartFile, AnEntryHiddenByTheUserCountsAsDisabledUntilEnabledAgain) {
  XdgAutostart autostart(autostart_entry_path(folder_, "id"), "App", "/opt/app");
  ASSERT_TRUE(write_text_file_atomic(autostart.entry_file(), "[Desktop Entry]\nHidden=true\n"));
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable({}));
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST_F(AutostartFile, AFolderInTheWayIsAnErrorText) {
  XdgAutostart autostart(autostart_entry_path(folder_, "id"), "App", "/opt/app");
  fs::create_directories(autostart.entry_file());
  auto read = autostart.is_enabled();
  // Reading a folder as a file fails with the system's own text.
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("(os error 21)"), std::string::npos) << read.error();
  auto enabled = autostart.enable({});
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("os error"), std::string::npos) << enabled.error();
}

}  // namespace
}  // namespace vantu::shell
