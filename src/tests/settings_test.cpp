#include "src/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/facilities.hpp"
#include "src/tests/settings_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace vantu::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;

struct NormalizeCase {
  std::string text;
  std::expected<std::string, std::string> expected;
};

std::unexpected<std::string> error(std::string text) {
  return std::unexpected(std::move(text));
}

TEST(NormalizeServerUrl, GivesTheOriginOrAPlainError) {
  const NormalizeCase cases[] = {
      {"", error("server URL is empty")},
      {"    ", error("server URL is empty")},
      {"\u3000\t\u00a0\u2028", error("server URL is empty")},
      {"HOST.Example.COM:8443/Path/x?q=1#f", "https://host.example.com:8443"},
      {" \u2003https://example.com/\u00a0\n", "https://example.com"},
      {"HTTPS://Example.com", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"https://example.com:443/a", "https://example.com"},
      {"http://example.com:443", "http://example.com:443"},
      {"https://example.com:80", "https://example.com:80"},
      {"localhost:3000", "https://localhost:3000"},
      {"http://[0:0::1]:8080/x", "http://[::1]:8080"},
      {"http://127.1", "http://127.0.0.1"},
      {"B\u00fccher.example", "https://xn--bcher-kva.example"},
      {"ftp://files.example", error("unsupported scheme \"ftp\" \u2014 use http(s)")},
      {"file:///etc/passwd", error("unsupported scheme \"file\" \u2014 use http(s)")},
      {"https://ann@example.com", error("server URL must not contain credentials")},
      {"https://:secret@example.com", error("server URL must not contain credentials")},
      {"example.com/a://b", error("invalid server URL: relative URL without a base")},
      {"https://example.com:99999", error("invalid server URL: invalid port number")},
      {"https://", error("invalid server URL: missing host")},
  };
  for (const NormalizeCase& c : cases) {
    EXPECT_EQ(normalize_server_url(c.text), c.expected) << c.text;
  }
}

TEST(SettingsJson, KeepsEachFormsKeyOrder) {
  const Settings settings{"https://a.example", false, true, false, true};
  EXPECT_EQ(to_json_value(settings).dump(),
            R"({"closeToTray":false,"notifications":true,"serverUrl":"https://a.example",)"
            R"("showBadge":false,"startMinimized":true})");
  EXPECT_EQ(settings_answer_json(Settings{}).dump(),
            R"({"serverUrl":null,"closeToTray":true,"startMinimized":false,"showBadge":true,)"
            R"("notifications":true})");
}

class SettingsStoreTest : public testing::SettingsFixture {
 protected:
  std::optional<Json> stored(std::string_view key) {
    auto store = app_.handle().state<shell::KvStores>()->open("settings.json");
    EXPECT_TRUE(store.has_value());
    return store ? (*store)->get(key) : std::nullopt;
  }
};

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsAndTheFirstSaveWritesAllFiveKeys) {
  build();
  EXPECT_EQ(load_settings(app_.handle()), Settings{});
  EXPECT_FALSE(fs::exists(file().parent_path()));
  ASSERT_TRUE(save_settings(app_.handle(), Settings{}).has_value());
  EXPECT_EQ(read_stored(), to_json_value(Settings{}));
  EXPECT_TRUE(read_stored()["serverUrl"].is_null());
}

TEST_F(SettingsStoreTest, UnusableFileGivesDefaultsAndIsReplacedBySave) {
  for (std::string text : {"not json", "[true, false]", "\"text\"", "{\"closeToTray\": false", "",
                           "\xEF\xBB\xBF{\"closeToTray\": \"\xFF\"}"}) {
    write_stored(text);
    build();
    EXPECT_EQ(load_settings(app_.handle()), Settings{}) << text;
    Settings changed;
    changed.show_badge = false;
    ASSERT_TRUE(save_settings(app_.handle(), changed).has_value()) << text;
    EXPECT_EQ(read_stored(), to_json_value(changed)) << text;
    app_.app.reset();
  }
}

TEST_F(SettingsStoreTest, SwitchesTakeOnlyJsonBooleans) {
  struct Case {
    std::string file;
    Settings expected;
  };
  const Case cases[] = {
      {R"({"closeToTray": "false", "startMinimized": 1, "showBadge": null,
           "notifications": "true", "serverUrl": 5})",
       Settings{}},
      {R"({"closeToTray": 0, "startMinimized": "true", "serverUrl": ["https://a.example"]})",
       Settings{}},
      {R"({"closeToTray": false, "startMinimized": true, "showBadge": false,
           "notifications": false, "serverUrl": "https://a.example"})",
       Settings{"https://a.example", false, true, false, false}},
      {R"({"serverUrl": null, "startMinimized": true})",
       Settings{std::nullopt, true, true, true, true}},
  };
  for (const Case& c : cases) {
    write_stored(c.file);
    build();
    EXPECT_EQ(load_settings(app_.handle()), c.expected) << c.file;
    app_.app.reset();
  }
}

TEST_F(SettingsStoreTest, StoredServerUrlIsUsedInItsNormalForm) {
  write_stored(R"({"serverUrl": " HOST.Example:8443/path "})");
  build();
  ::testing::internal::CaptureStderr();
  const Settings loaded = load_settings(app_.handle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded.server_url, "https://host.example:8443");
}

TEST_F(SettingsStoreTest, InvalidStoredServerUrlIsLoggedIgnoredAndLeftInTheFile) {
  write_stored(R"({"serverUrl": "ftp://files.example", "showBadge": false})");
  build();
  ::testing::internal::CaptureStderr();
  const Settings loaded = load_settings(app_.handle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantu-desktop: ignoring invalid stored serverUrl ftp://files.example: unsupported "
            "scheme \"ftp\" "
            "\u2014 use http(s)\n");
  EXPECT_EQ(loaded, (Settings{std::nullopt, true, false, false, true}));
  EXPECT_EQ(stored("serverUrl"), Json("ftp://files.example"));
}

TEST_F(SettingsStoreTest, KeysOfOthersSurviveASave) {
  write_stored(R"({"theme": "dark", "closeToTray": false, "nested": {"a": [1, null]}})");
  build();
  Settings settings = load_settings(app_.handle());
  EXPECT_FALSE(settings.close_to_tray);
  settings.notifications = false;
  ASSERT_TRUE(save_settings(app_.handle(), settings).has_value());
  const Json saved = read_stored();
  EXPECT_EQ(saved["theme"], "dark");
  EXPECT_EQ(saved["nested"], Json::parse(R"({"a": [1, null]})"));
  EXPECT_EQ(saved.size(), 7u);
  const Json expected = to_json_value(settings);
  for (const auto& [key, value] : expected.items())
    EXPECT_EQ(saved[key], value) << key;
}

TEST_F(SettingsStoreTest, EverySaveWritesTheFileAtOnce) {
  build();
  const Settings first{"https://a.example", true, false, true, true};
  ASSERT_TRUE(save_settings(app_.handle(), first).has_value());
  EXPECT_EQ(read_stored(), to_json_value(first));
  const Settings second{std::nullopt, false, true, true, false};
  ASSERT_TRUE(save_settings(app_.handle(), second).has_value());
  EXPECT_EQ(read_stored(), to_json_value(second));
  EXPECT_EQ(load_settings(app_.handle()), second);
}

TEST_F(SettingsStoreTest, FailedSaveIsReportedAndLeavesTheChangeInMemory) {
  // A file where the data folder should be: the folder cannot be made.
  std::ofstream(config_home() / "org.example.vantu") << "in the way";
  build();
  Settings changed;
  changed.close_to_tray = false;
  auto saved = save_settings(app_.handle(), changed);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  EXPECT_EQ(load_settings(app_.handle()), changed);
  EXPECT_TRUE(fs::is_regular_file(config_home() / "org.example.vantu"));
}

TEST_F(SettingsStoreTest, WithoutAStoreLoadGivesDefaultsAndSaveFails) {
  app_.build(shell::AppBuilder());
  EXPECT_EQ(load_settings(app_.handle()), Settings{});
  EXPECT_EQ(save_settings(app_.handle(), Settings{}), error("the settings store is not available"));
}

TEST_F(SettingsStoreTest, UnresolvableDataFolderGivesDefaultsAndTheStoresError) {
  {
    vantu::testing::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    build();
  }
  EXPECT_EQ(load_settings(app_.handle()), Settings{});
  auto saved = save_settings(app_.handle(), Settings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("cannot find the application data folder"))
      << saved.error();
}

TEST_F(SettingsStoreTest, ConcurrentChangesUnderTheLockLoseNothing) {
  build();
  const auto app = app_.handle();
  constexpr int kRounds = 15;  // odd: every switch ends flipped
  const std::vector<std::function<void(Settings&, int)>> changes = {
      [](Settings& s, int) { s.close_to_tray = !s.close_to_tray; },
      [](Settings& s, int) { s.start_minimized = !s.start_minimized; },
      [](Settings& s, int) { s.show_badge = !s.show_badge; },
      [](Settings& s, int) { s.notifications = !s.notifications; },
      [](Settings& s, int round) { s.server_url = fmt::format("https://h{}.example", round); },
  };
  std::vector<std::thread> threads;
  for (const auto& change : changes) {
    threads.emplace_back([&app, &change] {
      for (int round = 0; round < kRounds; ++round) {
        auto lock = lock_settings_changes();
        Settings settings = load_settings(app);
        change(settings, round);
        EXPECT_TRUE(save_settings(app, settings).has_value());
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  const Settings expected{fmt::format("https://h{}.example", kRounds - 1), false, true, false,
                          false};
  EXPECT_EQ(load_settings(app), expected);
  EXPECT_EQ(read_stored(), to_json_value(expected));
}

}  // namespace
}  // namespace vantu::app
