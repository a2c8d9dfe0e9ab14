/*
 * Drives the app's page commands through the fixture's local helper, which calls a command as the
 * local page would and compares the answer with resolved or rejected results. SetUp starts the
 * program, so each test body begins with it running. Each test then checks one command's argument
 * rules and its effects on the recorded platform: notifications shown, tray tooltip and icon,
 * launcher badge, autostart entry, URL schemes and restarts. Calls within a test run in order, so
 * settings changed by set_settings and notifications already recorded carry into the later
 * assertions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app_state.hpp"
#include "src/tests/program_fixture.hpp"

namespace vantu::app {
namespace {

using shell::Json;
using testing::rejected;
using testing::resolved;

class CommandsTest : public testing::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    start();
  }
  // Returns every notification the platform has recorded since start, in the order shown, as title
  // and body pairs.
  std::vector<shell::ShownNotification> shown() const { return platform_.notifications->shown(); }
};

TEST_F(CommandsTest, NotifyChecksTheUrlFirstAndCleansTheTexts) {
  // A path starting with a single slash is an accepted url.
  EXPECT_EQ(local("notify", {{"title", "Mail"}, {"url", "/mail"}}), resolved(nullptr));
  // The newline is dropped from the title. The control bytes are removed from the body entirely,
  // leaving it empty. A null url counts as no url.
  EXPECT_EQ(local("notify", {{"title", "A\nB"}, {"body", "\x01\x02"}, {"url", nullptr}}),
            resolved(nullptr));
  // The title is cut to 120 characters and the body to 400.
  EXPECT_EQ(local("notify", {{"title", std::string(150, 't')}, {"body", std::string(450, 'b')}}),
            resolved(nullptr));
  EXPECT_EQ(shown(),
            (std::vector<shell::ShownNotification>{
                {"Mail", ""}, {"AB", ""}, {std::string(120, 't'), std::string(400, 'b')}}));
  // Refused: an empty url, a bare slash, a protocol-relative "//host" form and a relative path.
  for (const char* url : {"", "/", "//host/x", "mail"})
    EXPECT_EQ(local("notify", {{"title", "x"}, {"url", url}}), rejected("invalid notification url"))
        << url;
  // A missing required key is rejected with a message naming the key and the command.
  EXPECT_EQ(local("notify", {{"body", "x"}}),
            rejected("invalid args `title` for command `notify`: command notify missing required "
                     "key title"));

  // With notifications off, a valid call still resolves but shows nothing. The url is checked
  // before the setting, so a bad url is still rejected, and the count stays at the three shown
  // above.
  ASSERT_TRUE(local("set_settings", {{"notifications", false}}).ok);
  EXPECT_EQ(local("notify", {{"title", "quiet"}}), resolved(nullptr));
  EXPECT_EQ(local("notify", {{"title", "x"}, {"url", "//evil"}}),
            rejected("invalid notification url"));
  EXPECT_EQ(shown().size(), 3u);

  ASSERT_TRUE(local("set_settings", {{"notifications", true}}).ok);
  // A platform failure to show the notification comes back as the rejection text.
  platform_.notifications->fail_with("no notification daemon");
  EXPECT_EQ(local("notify", {{"title", "x"}}), rejected("no notification daemon"));
}

TEST_F(CommandsTest, SetBadgeStoresTheCountAndShowsItWhenAllowed) {
  auto state = handle().state<AppState>();
  // Rejected: a negative value, 4294967296 (one past the 32-bit unsigned maximum), a fraction and
  // a numeric string.
  for (const Json& bad : {Json(-1), Json(4294967296LL), Json(3.5), Json("3")}) {
    auto answer = local("set_badge", {{"count", bad}});
    ASSERT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(
        "invalid args `count` for command `set_badge`: "))
        << answer.value;
  }
  // Rejected calls leave the stored count untouched.
  EXPECT_EQ(state->unread.load(), 0u);

  EXPECT_EQ(local("set_badge", {{"count", 12}}), resolved(nullptr));
  EXPECT_EQ(tray()->tooltip(), "Vantu — 12 unread");
  EXPECT_EQ(fake().launcher_badge(), 12u);
  // The badge icon is kept so the icons for other counts can be compared with it.
  const auto badge_icon = std::get<shell::PngImage>(tray()->icon()).bytes;
  EXPECT_EQ(local("set_badge", {{"count", 1}}), resolved(nullptr));
  // Counts 12 and 1 give the same icon bytes, so the icon only marks that the count is nonzero.
  EXPECT_EQ(std::get<shell::PngImage>(tray()->icon()).bytes, badge_icon);
  EXPECT_EQ(local("set_badge", {{"count", 0}}), resolved(nullptr));
  EXPECT_EQ(tray()->tooltip(), "Vantu");
  EXPECT_EQ(fake().launcher_badge(), 0u);
  // A zero count restores the plain tooltip, clears the launcher badge and swaps the icon back.
  EXPECT_NE(std::get<shell::PngImage>(tray()->icon()).bytes, badge_icon);

  // With the badge off the count is kept and shown once the badge is switched back on.
  ASSERT_TRUE(local("set_settings", {{"showBadge", false}}).ok);
  EXPECT_EQ(local("set_badge", {{"count", 7}}), resolved(nullptr));
  EXPECT_EQ(state->unread.load(), 7u);
  EXPECT_EQ(tray()->tooltip(), "Vantu");
  ASSERT_TRUE(local("set_settings", {{"showBadge", true}}).ok);
  EXPECT_EQ(tray()->tooltip(), "Vantu — 7 unread");
  // Switching the badge off again hides it without clearing the stored count.
  ASSERT_TRUE(local("set_settings", {{"showBadge", false}}).ok);
  EXPECT_EQ(tray()->tooltip(), "Vantu");
  EXPECT_EQ(state->unread.load(), 7u);
}

TEST_F(CommandsTest, GetSettingsAnswersNineKeysInByteOrder) {
  // Reading the login entry fails, yet get_settings still succeeds and reports autostart as false.
  platform_.start_at_login->fail_reads_with("unreadable");
  auto answer = local("get_settings");
  ASSERT_TRUE(answer.ok);
  // All nine keys come out sorted by byte order. serverUrl is null because no server is stored.
  EXPECT_EQ(
      answer.value.dump(),
      R"({"autostart":false,"canRegisterMailto":true,"closeToTray":true,"notifications":true,)"
      R"("platform":"linux","serverUrl":null,"showBadge":true,"startMinimized":false,)"
      R"("version":"0.1.0"})");
}

TEST_F(CommandsTest, SetSettingsChangesOnlyWhatIsGivenAndRefusesBadTypes) {
  // The answer is the stored settings object with its five keys, where only the keys given have
  // changed.
  EXPECT_EQ(local("set_settings", {{"closeToTray", false}, {"startMinimized", true}}),
            resolved(Json::parse(R"({"serverUrl":null,"closeToTray":false,"startMinimized":true,)"
                                 R"("showBadge":true,"notifications":true})")));
  // One wrongly typed value refuses the whole call. The valid startMinimized false in the same
  // call is not applied either, as the next lines show.
  EXPECT_EQ(local("set_settings", {{"closeToTray", "yes"}, {"startMinimized", false}}).ok, false);
  auto stored = local("get_settings").value;
  EXPECT_EQ(stored["closeToTray"], false);
  EXPECT_EQ(stored["startMinimized"], true);
  // An empty object changes nothing and answers the current settings.
  EXPECT_EQ(local("set_settings", Json::object()).value["startMinimized"], true);
}

TEST_F(CommandsTest, SetAutostartAnswersTheStateItReadsBack) {
  EXPECT_EQ(local("set_autostart", {{"enabled", true}}), resolved(true));
  // Enabling writes a login entry that starts the program with --minimized.
  EXPECT_EQ(platform_.start_at_login->arguments(), (std::vector<std::string>{"--minimized"}));
  EXPECT_EQ(local("get_settings").value["autostart"], true);
  // When reading the entry back fails, the answer falls back to the requested state, true or
  // false.
  platform_.start_at_login->fail_reads_with("unreadable");
  EXPECT_EQ(local("set_autostart", {{"enabled", false}}), resolved(false));
  EXPECT_EQ(local("set_autostart", {{"enabled", true}}), resolved(true));
  platform_.start_at_login->fail_changes_with("read-only folder");
  // A failed change is rejected with the platform's message.
  EXPECT_EQ(local("set_autostart", {{"enabled", false}}), rejected("read-only folder"));
  // Omitting enabled is rejected.
  EXPECT_FALSE(local("set_autostart").ok);
}

TEST_F(CommandsTest, RegisterMailtoReportsFailureInsideItsAnswer) {
  EXPECT_EQ(local("register_mailto"), resolved({{"ok", true}}));
  // A failed registration still resolves, with ok false and the error text inside the answer.
  platform_.url_schemes->fail_with("mimeapps.list is read-only");
  EXPECT_EQ(local("register_mailto"),
            resolved({{"ok", false}, {"error", "mimeapps.list is read-only"}}));
  // The scheme registered at start-up comes first, then one mailto entry for each call, the
  // failing call included.
  EXPECT_EQ(platform_.url_schemes->schemes(),
            (std::vector<std::string>{"vantu", "mailto", "mailto"}));
}

TEST_F(CommandsTest, ClearServerForgetsTheServerAndRestarts) {
  // The program is restarted so that it loads these stored settings.
  store_settings(R"({"serverUrl":"https://vantu.example.test","closeToTray":false})");
  stop();
  start();
  // The command is invoked from the main window's local page, the origin the local helper also
  // uses.
  auto answers = fake().begin_invoke(shell::FakePageCall{.window = "main",
                                                         .page_url = "fake-local://localhost/",
                                                         .local_page = true,
                                                         .command = "clear_server"});
  // Running until idle lets the restart queued by clear_server take place.
  fake().run_until_idle();
  EXPECT_EQ(fake().restart_calls(), 1);
  auto text = sync::read_file(settings_file());
  ASSERT_TRUE(text.has_value());
  auto saved = Json::parse(*text);
  // Only serverUrl is cleared; the other stored keys survive.
  EXPECT_TRUE(saved["serverUrl"].is_null());
  EXPECT_EQ(saved["closeToTray"], false);
}

TEST_F(CommandsTest, UnknownCommandsAndPingAnswerAsTheBridgeSays) {
  // Extra arguments are ignored, and the answer holds the version and platform.
  EXPECT_EQ(local("desktop_ping", {{"ignored", 1}}),
            resolved(Json::parse(R"({"version":"0.1.0","platform":"linux"})")));
  // A command that is not on the allowed list is refused with the bridge's ACL message.
  EXPECT_EQ(local("frobnicate"), rejected("Command frobnicate not allowed by ACL"));
}

}  // namespace
}  // namespace vantu::app
