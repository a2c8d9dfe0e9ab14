#include "shell/core/facilities.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "shell/core/deep_links.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/fake/fake_facilities.hpp"
#include "shell/tests/fake_app.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::window_options;

constexpr std::uint32_t program_flags = 0x37;

bool not_a_popup(std::string_view label) {
  return !label.starts_with("popup-");
}

// The application's data folder in a temporary XDG_CONFIG_HOME.
class FacilityDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", config_home_.c_str()); }

  fs::path data_folder() const { return config_home_ / "org.example.vantu"; }

  const vantu::testing::TempFolder temp_{"facilities-test"};
  const fs::path config_home_ = temp_.path();
  vantu::testing::ScopedEnv env_;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(FacilityDataFolderTest, StoresAreTheSameAtEveryOpeningAndLiveInTheDataFolder) {
  FakeApp fixture;
  fixture.build(AppBuilder{}.facility(std::make_shared<StoreFacility>()));
  auto stores = fixture.handle().state<KvStores>();
  ASSERT_NE(stores, nullptr);
  auto settings = stores->open("settings.json");
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ((*settings)->file(), data_folder() / "settings.json");
  EXPECT_EQ(*stores->open("settings.json"), *settings);
  EXPECT_NE(*stores->open("other.json"), *settings);

  (*settings)->set("serverUrl", "https://cloud.example.com");
  ASSERT_TRUE((*settings)->save());
  EXPECT_EQ(read_text(data_folder() / "settings.json"),
            "{\n  \"serverUrl\": \"https://cloud.example.com\"\n}");
}

TEST(FacilitiesWithoutADataFolder, StoresAnswerAnErrorAndWindowsOpenWithoutSavedGeometry) {
  vantu::testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  FakeApp fixture;
  fixture.build(AppBuilder{}
                    .facility(std::make_shared<StoreFacility>())
                    .facility(std::make_shared<WindowGeometryFacility>(".window-state.json",
                                                                       program_flags, nullptr)));
  auto opened = fixture.handle().state<KvStores>()->open("settings.json");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(),
            "cannot find the application data folder: neither XDG_CONFIG_HOME nor HOME is set");
  ASSERT_TRUE(fixture.handle().create_window(window_options("main")));
  EXPECT_TRUE(fixture.fake->window("main")->restored.empty());
  fixture.handle().exit(0);
  EXPECT_EQ(fixture.app->run(), 0);
}

TEST(StartAtLoginFacility, TheServiceEnablesWithTheLaunchArgumentsAndPassesErrorsOn) {
  auto backend = std::make_shared<FakeStartAtLogin>();
  FakeApp fixture;
  fixture.build(AppBuilder{}.facility(
      std::make_shared<StartAtLoginFacility>(backend, std::vector<std::string>{"--minimized"})));
  auto service = fixture.handle().state<StartAtLoginService>();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->is_enabled(), false);
  ASSERT_TRUE(service->enable());
  EXPECT_EQ(backend->arguments(), std::vector<std::string>{"--minimized"});
  EXPECT_EQ(service->is_enabled(), true);
  ASSERT_TRUE(service->disable());
  EXPECT_EQ(service->is_enabled(), false);

  backend->fail_changes_with("the autostart folder is read-only");
  EXPECT_EQ(service->enable().error(), "the autostart folder is read-only");
  EXPECT_EQ(service->disable().error(), "the autostart folder is read-only");
  backend->fail_reads_with("unreadable entry");
  EXPECT_EQ(service->is_enabled().error(), "unreadable entry");
}

class WindowGeometryFacilityTest : public FacilityDataFolderTest {
 protected:
  AppBuilder builder() {
    return std::move(AppBuilder{}.facility(std::make_shared<WindowGeometryFacility>(
        ".window-state.json", program_flags, not_a_popup)));
  }
  fs::path state_file() const { return data_folder() / ".window-state.json"; }
};

TEST_F(WindowGeometryFacilityTest, TrackedWindowsAreSavedAtTheEndAndRestoredInTheNextRun) {
  {
    FakeApp run;
    run.build(builder());
    for (const char* label : {"main", "settings", "popup-0"})
      ASSERT_TRUE(run.handle().create_window(window_options(label)));
    run.fake->window("main")->geometry = {1200, 900, 30, 40, false, true, false, false};
    run.fake->window("popup-0")->geometry = {500, 400, 7, 8, false, true, true, false};
    // A window that closes keeps the geometry it had then; it is not open at the end.
    run.fake->window("settings")->geometry = {460, 640, 100, 50, false, true, true, false};
    run.fake->request_close("settings");
    run.fake->window("settings")->geometry = {1, 1, 0, 0, false, true, true, false};
    EXPECT_FALSE(fs::exists(state_file()));
    run.handle().exit(0);
    EXPECT_EQ(run.app->run(), 0);
  }
  const auto saved = parse_window_states(read_text(state_file()));
  EXPECT_EQ(saved, (WindowGeometryMap{
                       {"main", {1200, 900, 30, 40, false, true, false, false}},
                       {"settings", {460, 640, 100, 50, false, true, true, false}},
                   }));

  FakeApp next;
  next.build(builder());
  for (const char* label : {"main", "popup-0", "about"})
    ASSERT_TRUE(next.handle().create_window(window_options(label)));
  const auto main = next.fake->window("main");
  EXPECT_EQ(main->restored,
            (std::vector<WindowRestore>{{WindowSize{1200, 900}, WindowPosition{30, 40}, false,
                                         std::nullopt, false, false}}));
  EXPECT_EQ(main->geometry, (WindowGeometry{1200, 900, 30, 40, false, true, false, false}));
  // Untracked by the filter, and tracked without saved geometry.
  EXPECT_TRUE(next.fake->window("popup-0")->restored.empty());
  EXPECT_TRUE(next.fake->window("about")->restored.empty());
}

TEST(SingleInstanceFacility, AsTheFirstLaterLaunchesReachTheCallbackWithTheApplication) {
  auto guard = std::make_shared<FakeInstanceGuard>();
  struct Launch {
    std::string identifier;
    std::vector<std::string> args;
    fs::path cwd;
  };
  std::vector<Launch> launches;
  FakeApp fixture;
  fixture.build(
      AppBuilder{}
          .facility(std::make_shared<SingleInstanceFacility>(
              guard,
              [&](const AppHandle& app, std::vector<std::string> args, fs::path cwd) {
                launches.push_back({app.info().identifier, std::move(args), std::move(cwd)});
              }))
          .command_line({"/usr/bin/vantu"}, "/home/ann"));
  guard->launch_again({"/usr/bin/vantu", "vantu://open/chat"}, "/tmp");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].identifier, "org.example.vantu");
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/usr/bin/vantu", "vantu://open/chat"}));
  EXPECT_EQ(launches[0].cwd, "/tmp");

  // Once the application is gone a late launch finds nothing to call.
  fixture.app.reset();
  guard->launch_again({"/usr/bin/vantu"}, "/");
  EXPECT_EQ(launches.size(), 1u);
}

struct FailingGuard : InstanceGuard {
  std::expected<bool, std::string> claim(
      const std::string&, const std::vector<std::string>&, const fs::path&,
      std::function<void(std::vector<std::string>, fs::path)>) override {
    return std::unexpected("no session bus and no runtime folder");
  }
};

TEST(SingleInstanceFacility, AGuardErrorFailsTheBuild) {
  auto built = AppBuilder{}
                   .facility(std::make_shared<SingleInstanceFacility>(
                       std::make_shared<FailingGuard>(), nullptr))
                   .build(testing::test_context(), std::make_shared<FakeBackend>());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "single-instance: no session bus and no runtime folder");
}

// Ends the process with 3 if it runs: nothing after the single-instance check may.
struct MustNotRun : Facility {
  std::string_view name() const override { return "deep-link"; }
  std::expected<void, std::string> init(const AppHandle&) override { std::_Exit(3); }
};

TEST(SingleInstanceFacilityDeathTest, AsTheSecondTheProcessEndsWithZeroBeforeAnythingElse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto guard = std::make_shared<FakeInstanceGuard>();
        guard->act_as_second(true);
        auto fake = std::make_shared<FakeBackend>();
        (void)AppBuilder{}
            .facility(std::make_shared<SingleInstanceFacility>(guard, nullptr))
            .facility(std::make_shared<MustNotRun>())
            .setup([](const AppHandle&) -> std::expected<void, std::string> { std::_Exit(4); })
            .command_line({"/usr/bin/vantu", "vantu://open/chat"}, "/")
            .build(testing::test_context(), fake);
        fake->run_until_idle();
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeepLinkLaunchLink, ExactlyOneArgumentOfAConfiguredScheme) {
  const std::vector<std::string> schemes = {"vantu"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/vantu", "vantu://open/chat"}, "vantu://open/chat"},
      {{"/usr/bin/vantu", "VANTU://open/chat?x=1#f"}, "vantu://open/chat?x=1#f"},
      {{"/usr/bin/vantu", "vantu://open/chat", "--minimized"}, std::nullopt},
      {{"/usr/bin/vantu", "--minimized", "vantu://open/chat"}, std::nullopt},
      {{"/usr/bin/vantu"}, std::nullopt},
      {{}, std::nullopt},
      {{"/usr/bin/vantu", "mailto:ann@example.com"}, std::nullopt},
      {{"/usr/bin/vantu", "open/chat"}, std::nullopt},
      {{"/usr/bin/vantu", "vantu-x://open"}, std::nullopt},
  };
  for (const Case& one : cases) {
    auto link = launch_link(one.args, schemes);
    SCOPED_TRACE(one.args.empty() ? "<none>" : one.args.back());
    ASSERT_EQ(link.has_value(), one.link.has_value());
    if (link) {
      EXPECT_EQ(serialize(*link), *one.link);
    }
  }
  EXPECT_FALSE(launch_link({"/usr/bin/vantu", "vantu://open/chat"}, {}));
}

class DeepLinkFacilityTest : public ::testing::Test {
 protected:
  std::expected<App, std::string> build(Json settings, std::vector<std::string> args) {
    AppContext context = testing::test_context();
    context.module_settings = std::move(settings);
    return AppBuilder{}
        .facility(std::make_shared<DeepLinkFacility>(registrar))
        .command_line(std::move(args), "/")
        .build(std::move(context), fake);
  }

  static Json vantu_settings() {
    return Json::parse(R"({"deep-link":{"desktop":{"schemes":["vantu"]}}})");
  }

  static std::vector<std::string> current(const DeepLinks& links) {
    auto urls = links.get_current();
    EXPECT_TRUE(urls.has_value());
    std::vector<std::string> texts;
    if (urls && *urls)
      for (const Url& url : **urls)
        texts.push_back(serialize(url));
    return texts;
  }

  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeUrlSchemeRegistrar> registrar = std::make_shared<FakeUrlSchemeRegistrar>();
};

TEST_F(DeepLinkFacilityTest, TheLaunchLinkIsCurrentUnderTheOneArgumentRule) {
  struct Case {
    Json settings;
    std::vector<std::string> args;
    std::vector<std::string> schemes;
    std::vector<std::string> current;
  };
  const Case cases[] = {
      {vantu_settings(), {"vantu", "vantu://open/chat"}, {"vantu"}, {"vantu://open/chat"}},
      {vantu_settings(), {"vantu", "vantu://open/chat", "--minimized"}, {"vantu"}, {}},
      {vantu_settings(), {"vantu"}, {"vantu"}, {}},
      {Json::object(), {"vantu", "vantu://open/chat"}, {}, {}},
      {Json::parse(R"({"deep-link":{"desktop":{"schemes":["vantu","vantu-beta"]}}})"),
       {"vantu", "vantu-beta://open"},
       {"vantu", "vantu-beta"},
       {"vantu-beta://open"}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.settings.dump() + " " + one.args.back());
    auto app = build(one.settings, one.args);
    ASSERT_TRUE(app.has_value()) << app.error();
    auto links = app->handle().state<DeepLinks>();
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->schemes(), one.schemes);
    EXPECT_EQ(current(*links), one.current);
  }
}

TEST_F(DeepLinkFacilityTest, ALaterLaunchsLinkBecomesCurrentAndIsEmittedAsAList) {
  auto app = build(vantu_settings(), {"vantu", "vantu://open/chat"});
  ASSERT_TRUE(app.has_value()) << app.error();
  const AppHandle handle = app->handle();
  std::vector<Json> emitted;
  handle.listen(std::string(deep_link_event),
                [&](const Json& payload) { emitted.push_back(payload); });
  auto links = handle.state<DeepLinks>();

  links->handle_cli_arguments({"vantu", "vantu://open/mail?to=ann"});
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], Json::parse(R"(["vantu://open/mail?to=ann"])"));
  EXPECT_EQ(current(*links), std::vector<std::string>{"vantu://open/mail?to=ann"});

  // Not under the rule: nothing is emitted and the current link stays.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vantu", "vantu://open/chat", "--minimized"},
        std::vector<std::string>{"vantu"},
        std::vector<std::string>{"vantu", "mailto:ann@example.com"}})
    links->handle_cli_arguments(args);
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_EQ(current(*links), std::vector<std::string>{"vantu://open/mail?to=ann"});

  ASSERT_TRUE(links->register_url_scheme("vantu"));
  registrar->fail_with("mimeapps.list is not writable");
  EXPECT_EQ(links->register_url_scheme("vantu").error(), "mimeapps.list is not writable");
  EXPECT_EQ(registrar->schemes(), (std::vector<std::string>{"vantu", "vantu"}));
}

TEST_F(DeepLinkFacilityTest, SettingsOfTheWrongShapeFailTheBuild) {
  for (const char* text : {
           R"({"deep-link":5})",
           R"({"deep-link":{}})",
           R"({"deep-link":{"desktop":["vantu"]}})",
           R"({"deep-link":{"desktop":{"schemes":"vantu"}}})",
           R"({"deep-link":{"desktop":{"schemes":["vantu",7]}}})",
       }) {
    SCOPED_TRACE(text);
    auto app = build(Json::parse(text), {"vantu"});
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(), "deep-link: deep-link settings must name a list of scheme texts");
  }
}

}  // namespace
}  // namespace vantu::shell
