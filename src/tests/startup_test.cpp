#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app_state.hpp"
#include "src/deeplink.hpp"
#include "src/tests/program_fixture.hpp"

namespace vantu::app {
namespace {

using testing::rejected;
using testing::resolved;

class StartupTest : public testing::ProgramFixture {};

std::vector<std::string> menu_texts(const shell::TrayIcon& tray) {
  std::vector<std::string> texts;
  for (const auto& item : tray.menu_items())
    texts.push_back(item.separator ? "-"
                                   : item.id + "=" + item.text + (item.enabled ? "" : " (off)"));
  return texts;
}

TEST_F(StartupTest, FirstStartShowsTheSetupPageAndTheTray) {
  start();
  auto main = fake().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->options.page, shell::WindowPage(shell::LocalPage{"index.html"}));
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(platform_.url_schemes->schemes(), (std::vector<std::string>{"vantu"}));
  ASSERT_TRUE(tray());
  EXPECT_EQ(tray()->id(), "main");
  EXPECT_EQ(tray()->tooltip(), "Vantu");
  EXPECT_EQ(menu_texts(*tray()),
            (std::vector<std::string>{"open=Open Vantu", "settings=Desktop settings…", "-",
                                      "sync-status=Drive sync: not set up (off)",
                                      "sync-now=Sync now (off)", "sync-pause=Pause sync (off)",
                                      "sync-folder=Open sync folder (off)", "-", "quit=Quit"}));
  // Without a granted server set, a remote page in "main" may call nothing.
  EXPECT_EQ(remote("desktop_ping"), rejected("Command desktop_ping not allowed by ACL"));
}

TEST_F(StartupTest, StoredServerIsLoadedAndGrantedItsFourCommands) {
  store_settings(R"({"serverUrl":"https://vantu.example.test"})");
  start();
  EXPECT_EQ(fake().window("main")->options.page,
            shell::WindowPage(shell::ExternalPage{"https://vantu.example.test/"}));
  EXPECT_EQ(remote("desktop_ping"), resolved({{"version", "0.1.0"}, {"platform", "linux"}}));
  EXPECT_EQ(remote("desktop_ready"), resolved({{"pending", shell::Json::array()}}));
  EXPECT_EQ(remote("get_settings"), rejected("Command get_settings not allowed by ACL"));
  EXPECT_EQ(remote("sync_get_state"), rejected("Command sync_get_state not allowed by ACL"));
  EXPECT_EQ(remote("desktop_ping", {}, "main", "https://evil.example.test/"),
            rejected("Command desktop_ping not allowed by ACL"));
  // A popup's page gets nothing from the set.
  fake().request_new_window("main", "https://vantu.example.test/popup");
  const std::string popup = fake().windows().back()->options.label;
  EXPECT_EQ(remote("desktop_ping", {}, popup), rejected("Command desktop_ping not allowed by ACL"));
}

TEST_F(StartupTest, UnusableStoredServerShowsTheSetupPage) {
  store_settings(R"({"serverUrl":"ftp://vantu.example.test"})");
  start();
  EXPECT_EQ(fake().window("main")->options.page, shell::WindowPage(shell::LocalPage{"index.html"}));
}

TEST_F(StartupTest, HiddenByStartMinimizedOrAnExactArgument) {
  struct Case {
    const char* stored;
    std::vector<std::string> args;
    bool hidden;
  };
  const Case cases[] = {
      {"{}", {"--a", "--minimized", "--b"}, true},
      {"{}", {"--MINIMIZED"}, false},
      {"{}", {"--minimized=1"}, false},
      {"{}", {}, false},
      {R"({"startMinimized":true})", {}, true},
  };
  for (const Case& c : cases) {
    stop();
    store_settings(c.stored);
    start(c.args);
    EXPECT_EQ(fake().window("main")->visible, !c.hidden) << c.stored;
    EXPECT_TRUE(tray());
  }
}

TEST_F(StartupTest, SchemeRegistrationFailureDoesNotStopTheStart) {
  platform_.url_schemes->fail_with("read-only home");
  start();
  EXPECT_TRUE(fake().window("main"));
  EXPECT_TRUE(tray());
}

TEST_F(StartupTest, FailingTrayEndsTheStart) {
  fake().fail_next_tray("no tray host");
  EXPECT_EXIT(start(), ::testing::KilledBySignal(SIGABRT),
              "Failed to setup app: error encountered during setup hook: no tray host");
}

TEST_F(StartupTest, LaunchLinksQueueTheSchemeLinkBeforeMailto) {
  start({"vantu://open/calendar"});
  auto queued = handle().state<DeepLinkState>()->take_all();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, "/calendar");

  stop();
  start({"mailto:ann@example.test?subject=Hi", "--minimized"});
  queued = handle().state<DeepLinkState>()->take_all();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].state->compose->to, "ann@example.test");
  // A link shows the window even when the launch asked for it hidden.
  EXPECT_TRUE(fake().window("main")->visible);
}

TEST_F(StartupTest, SecondLaunchHandsItsLinksToTheFirst) {
  start();
  ASSERT_TRUE(handle().get_window("main")->hide());
  platform_.instance_guard->launch_again({testing::program_path, "vantu://open/chat"}, "/");
  fake().run_until_idle();
  platform_.instance_guard->launch_again(
      {testing::program_path, "--minimized", "vantu://open/mail"}, "/");
  platform_.instance_guard->launch_again({testing::program_path, "mailto:ann", "vantu://open/mail"},
                                         "/");
  fake().run_until_idle();
  EXPECT_TRUE(fake().window("main")->visible);
  auto answer = remote("desktop_ready");
  EXPECT_EQ(answer, rejected("Command desktop_ready not allowed by ACL"));
  answer = local("desktop_ready");
  ASSERT_TRUE(answer.ok);
  const auto& pending = answer.value["pending"];
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["path"], "/chat");
  EXPECT_EQ(pending[1]["path"], "/mail");
  EXPECT_EQ(pending[1]["state"]["compose"]["to"], "ann");
  EXPECT_EQ(local("desktop_ready"), resolved({{"pending", shell::Json::array()}}));
}

TEST_F(StartupTest, DeepLinkEventPayloadMustBeAListOfUrls) {
  start();
  for (const shell::Json& payload :
       {shell::Json("vantu://open/chat"), shell::Json{"vantu://open/chat", 3},
        shell::Json{"vantu://open/chat", "not a url"}})
    handle().emit_native("deep-link://new-url", payload);
  fake().run_until_idle();
  EXPECT_TRUE(handle().state<DeepLinkState>()->take_all().empty());
  handle().emit_native("deep-link://new-url", shell::Json{"vantu://open/notes", "vantu://x/y"});
  fake().run_until_idle();
  auto queued = handle().state<DeepLinkState>()->take_all();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, "/notes");
}

}  // namespace
}  // namespace vantu::app
