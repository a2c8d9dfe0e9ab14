#include "src/tray.hpp"

#include <gtest/gtest.h>

#include "src/app_state.hpp"
#include "src/tests/program_fixture.hpp"

namespace vantu::app {
namespace {

class TrayTest : public testing::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    start();
  }
};

TEST_F(TrayTest, LeftReleaseShowsTheMainWindowNothingElseDoes) {
  ASSERT_TRUE(handle().get_window("main")->hide());
  tray()->click(shell::MouseButton::left, shell::MouseButtonState::down);
  tray()->click(shell::MouseButton::right, shell::MouseButtonState::up);
  tray()->click(shell::MouseButton::middle, shell::MouseButtonState::up);
  tray()->fire_icon_event({.kind = shell::TrayIconEventKind::double_click});
  EXPECT_FALSE(fake().window("main")->visible);
  tray()->click(shell::MouseButton::left, shell::MouseButtonState::up);
  EXPECT_TRUE(fake().window("main")->visible);
  EXPECT_TRUE(fake().window("main")->focused);
}

TEST_F(TrayTest, SettingsEntryOpensOneSettingsWindow) {
  tray()->choose("settings");
  auto settings = fake().window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->options.page, shell::WindowPage(shell::LocalPage{"index.html#settings"}));
  EXPECT_EQ(settings->options.title, "Vantu Desktop settings");
  EXPECT_EQ(settings->options.inner_size, (shell::LogicalSize{460, 640}));
  EXPECT_TRUE(settings->options.initialization_scripts.empty());
  ASSERT_TRUE(handle().get_window("settings")->hide());
  tray()->choose("settings");
  EXPECT_EQ(fake().window("settings"), settings);
  EXPECT_TRUE(settings->visible);
  // The local page of the settings window may call the program's commands.
  EXPECT_TRUE(local("get_settings", shell::Json::object(), "settings").ok);
}

TEST_F(TrayTest, OpenEntryRebuildsAClosedMainWindow) {
  ASSERT_TRUE(local("set_settings", {{"closeToTray", false}}).ok);
  tray()->choose("settings");
  fake().request_close("main");
  EXPECT_FALSE(handle().get_window("main"));
  EXPECT_FALSE(fake().exit_code());
  tray()->choose("open");
  EXPECT_TRUE(handle().get_window("main"));
}

TEST_F(TrayTest, CloseHidesWhileCloseToTrayIsOnAndQuitEnds) {
  fake().request_close("main");
  ASSERT_TRUE(handle().get_window("main"));
  EXPECT_FALSE(fake().window("main")->visible);
  EXPECT_FALSE(fake().exit_code());

  tray()->choose("quit");
  EXPECT_TRUE(handle().state<AppState>()->quitting.load());
  EXPECT_EQ(fake().exit_code(), 0);
  fake().request_close("main");
  EXPECT_FALSE(handle().get_window("main"));
}

TEST_F(TrayTest, ClosingTheLastWindowEndsTheProgram) {
  ASSERT_TRUE(local("set_settings", {{"closeToTray", false}}).ok);
  fake().request_close("main");
  EXPECT_FALSE(handle().get_window("main"));
  EXPECT_EQ(fake().exit_code(), 0);
}

TEST_F(TrayTest, DisabledSyncEntriesDoNothing) {
  tray()->choose("sync-now");
  tray()->choose("sync-status");
  tray()->choose("unknown");
  EXPECT_TRUE(platform_.opener->opened_paths().empty());
  EXPECT_FALSE(fake().exit_code());
}

class ConfiguredSyncTrayTest : public testing::ProgramFixture {};

TEST_F(ConfiguredSyncTrayTest, PausedSyncOffersResumeAndItsFolder) {
  std::filesystem::create_directories(root_ / "config" / "vantu-sync");
  ASSERT_TRUE(
      sync::write_file_atomic(root_ / "config" / "vantu-sync" / "config.json",
                              R"({"serverUrl":"http://127.0.0.1:9","email":"ann@example.test",)"
                              R"("localDir":"/srv/drive","paused":true})")
          .has_value());
  start();
  const auto* pause = tray()->find_item("sync-pause");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->text, "Resume sync");
  EXPECT_TRUE(pause->enabled);
  EXPECT_TRUE(tray()->find_item("sync-now")->enabled);
  EXPECT_FALSE(tray()->find_item("sync-status")->enabled);
  tray()->choose("sync-folder");
  EXPECT_EQ(platform_.opener->opened_paths(), (std::vector<std::filesystem::path>{"/srv/drive"}));
}

TEST(WindowStateFilter, PopupsAreNotTracked) {
  struct Case {
    const char* label;
    bool tracked;
  };
  for (const Case& c :
       {Case{"popup-0", false}, Case{"popup-12", false}, Case{"popup-", false}, Case{"popup", true},
        Case{"Popup-1", true}, Case{"main", true}, Case{"settings", true}})
    EXPECT_EQ(window_state_filter(c.label), c.tracked) << c.label;
}

}  // namespace
}  // namespace vantu::app
