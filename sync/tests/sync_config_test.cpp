#include "sync/sync_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "sync/file_io.hpp"
#include "sync/json_text.hpp"
#include "sync/memory_credential_store.hpp"
#include "sync/tests/unprivileged.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::ScopedEnv;
using vantu::testing::TempFolder;

struct SyncConfigTest : ::testing::Test {
  TempFolder temp{"sync_config"};
  fs::path dir = temp.path();
  fs::path path = dir / "vantu-sync" / "config.json";
  MemoryCredentialStore store;

  void SetUp() override { fs::create_directories(path.parent_path()); }

  void put(std::string_view text) { ASSERT_TRUE(write_file_atomic(path, text).has_value()); }
  std::string content() { return read_file(path).value(); }
};

SyncConfig full_record() {
  SyncConfig config;
  config.server_url = "https://cloud.example.com/vantu";
  config.email = "ana@example.com";
  config.password = "s3cret";
  config.local_dir = "/home/Ana \"Drive\"\\Zoë";
  config.remote_base = "Projects/2026";
  config.interval_ms = 5000;
  config.excludes = {"*.tmp", "node_modules/"};
  config.upload_limit_bps = 1024;
  config.download_limit_bps = 18446744073709551615u;
  config.paused = true;
  return config;
}

TEST_F(SyncConfigTest, ReadsKnownKeysAndFillsDefaults) {
  SyncConfig defaults;
  defaults.local_dir = "/d";
  SyncConfig full = full_record();
  full.password = "";
  SyncConfig five_seconds = defaults;
  five_seconds.interval_ms = 5000;
  SyncConfig only_email = defaults;
  only_email.email = "ana@example.com";
  struct Case {
    const char* text;
    SyncConfig expected;
  };
  for (const auto& [text, expected] : std::initializer_list<Case>{
           {R"({"localDir": "/d"})", defaults},
           {" \t\r\n{\"localDir\": \"/d\"}\r\n ", defaults},
           {R"({"localDir": "/d", "intervalMs": 0})", defaults},
           {R"({"localDir": "/d", "intervalMs": -0, "uploadLimitBps": -0})", defaults},
           {R"({"localDir": "/d", "intervalMs": 5000})", five_seconds},
           {R"({"newer": {"deep": [1, null, {"x": "y"}]}, "email": "ana@example.com", "x": null,
                "localDir": "/d"})",
            only_email},
           {R"({"EMAIL": "other", "email": "ana@example.com", "localDir": "/d"})", only_email},
           {R"({
  "serverUrl": "https://cloud.example.com/vantu",
  "email": "ana@example.com",
  "localDir": "/home/Ana \"Drive\"\\Zo\u00eb",
  "remoteBase": "Projects/2026",
  "intervalMs": 5000,
  "excludes": ["*.tmp", "node_modules/"],
  "uploadLimitBps": 1024,
  "downloadLimitBps": 18446744073709551615,
  "paused": true
})",
            full},
       }) {
    put(text);
    auto loaded = load_config(path, store);
    ASSERT_TRUE(loaded.has_value()) << text << ": " << loaded.error();
    EXPECT_EQ(*loaded, expected) << text;
  }
}

TEST_F(SyncConfigTest, RefusesWrongTypesWithTheKeyNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto [text, error] : std::initializer_list<Case>{
           {R"({"intervalMs": -1})",
            "invalid value: integer `-1`, expected u64 for key `intervalMs`"},
           {R"({"intervalMs": 1.5})",
            "invalid type: floating point `1.5`, expected u64 for key `intervalMs`"},
           {R"({"intervalMs": "30000"})",
            "invalid type: string \"30000\", expected u64 for key `intervalMs`"},
           {R"({"uploadLimitBps": 1e3})",
            "invalid type: floating point `1000.0`, expected u64 for key `uploadLimitBps`"},
           {R"({"downloadLimitBps": 18446744073709551616})",
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 for key "
            "`downloadLimitBps`"},
           {R"({"email": null})", "invalid type: null, expected a string for key `email`"},
           {R"({"password": 7})",
            "invalid type: integer `7`, expected a string for key `password`"},
           {R"({"localDir": ["a"]})",
            "invalid type: sequence, expected a string for key `localDir`"},
           {R"({"paused": null})", "invalid type: null, expected a boolean for key `paused`"},
           {R"({"paused": 1})", "invalid type: integer `1`, expected a boolean for key `paused`"},
           {R"({"excludes": "*.tmp"})",
            "invalid type: string \"*.tmp\", expected a sequence of strings for key `excludes`"},
           {R"({"excludes": ["*.tmp", null]})",
            "invalid type: null, expected a string in the list for key `excludes`"},
           {R"({"serverUrl": {}})", "invalid type: map, expected a string for key `serverUrl`"},
           {"[]", "invalid type: sequence, expected a JSON object"},
           {"\"{}\"", "invalid type: string \"{}\", expected a JSON object"},
       }) {
    put(text);
    auto loaded = load_config(path, store);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_EQ(loaded.error(), error) << text;
  }
}

TEST_F(SyncConfigTest, MalformedJsonFailsWithTheReadersMessage) {
  for (const char* text : {"\xEF\xBB\xBF{}", R"({"email": "a", "email": "b"})", "{} {}", "{}x",
                           "{\"email\": \"\xC3\"}", "{\"email\": \"a\"", ""}) {
    put(text);
    auto loaded = load_config(path, store);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_EQ(loaded.error(), parse_json_strict(text).error()) << text;
    EXPECT_FALSE(loaded.error().empty()) << text;
  }
}

TEST_F(SyncConfigTest, UnreadableFileFailsWithTheSystemText) {
  auto missing = load_config(dir / "missing.json", store);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = load_config(dir, store);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(SyncConfigTest, WritesOnlyTheKeysThatDifferFromTheirDefaults) {
  SyncConfig minimal;
  minimal.server_url = "https://cloud.example.com";
  minimal.email = "ana@example.com";
  minimal.local_dir = "/home/ana/Drive";
  minimal.interval_ms = 0;
  ASSERT_TRUE(save_config(path, minimal, store).has_value());
  EXPECT_EQ(content(),
            "{\n"
            "  \"serverUrl\": \"https://cloud.example.com\",\n"
            "  \"email\": \"ana@example.com\",\n"
            "  \"localDir\": \"/home/ana/Drive\"\n"
            "}");

  ASSERT_TRUE(save_config(path, full_record(), store).has_value());
  EXPECT_EQ(content(),
            "{\n"
            "  \"serverUrl\": \"https://cloud.example.com/vantu\",\n"
            "  \"email\": \"ana@example.com\",\n"
            "  \"localDir\": \"/home/Ana \\\"Drive\\\"\\\\Zoë\",\n"
            "  \"remoteBase\": \"Projects/2026\",\n"
            "  \"intervalMs\": 5000,\n"
            "  \"excludes\": [\n"
            "    \"*.tmp\",\n"
            "    \"node_modules/\"\n"
            "  ],\n"
            "  \"uploadLimitBps\": 1024,\n"
            "  \"downloadLimitBps\": 18446744073709551615,\n"
            "  \"paused\": true\n"
            "}");
  EXPECT_EQ(store.password, "s3cret");
}

TEST_F(SyncConfigTest, SavedRecordLoadsBackEqual) {
  ASSERT_TRUE(save_config(path, full_record(), store).has_value());
  auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, full_record());
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SyncConfigTest, PasswordInAnOldFileMovesIntoTheStoreAtTheNextSave) {
  put(R"({"serverUrl": "https://a.example", "email": "ana@example.com", "password": "from-file",
          "localDir": "/d", "future": true})");
  auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->password, "from-file");

  ASSERT_TRUE(save_config(path, *loaded, store).has_value());
  EXPECT_EQ(store.password, "from-file");
  EXPECT_EQ(content(),
            "{\n"
            "  \"serverUrl\": \"https://a.example\",\n"
            "  \"email\": \"ana@example.com\",\n"
            "  \"localDir\": \"/d\",\n"
            "  \"intervalMs\": 30000\n"
            "}");
}

TEST_F(SyncConfigTest, PasswordComesFromTheStoreBeforeTheFile) {
  struct Case {
    const char* file;
    std::optional<std::string> stored;
    std::optional<std::string> failure;
    const char* expected;
  };
  for (const auto& [file, stored, failure, expected] : std::initializer_list<Case>{
           {R"({"password": "from-file", "localDir": "/d"})", "from-store", std::nullopt,
            "from-store"},
           {R"({"localDir": "/d"})", "from-store", std::nullopt, "from-store"},
           {R"({"password": "from-file", "localDir": "/d"})", std::nullopt, std::nullopt,
            "from-file"},
           {R"({"password": "from-file", "localDir": "/d"})", "from-store", "keyring unavailable",
            "from-file"},
           {R"({"localDir": "/d"})", std::nullopt, "keyring unavailable", ""},
           {R"({"localDir": "/d"})", std::nullopt, std::nullopt, ""},
       }) {
    put(file);
    store.owner = credential_owner("", "");
    store.password = stored;
    store.failure = failure;
    auto loaded = load_config(path, store);
    ASSERT_TRUE(loaded.has_value()) << file << ": " << loaded.error();
    EXPECT_EQ(loaded->password, expected) << file;
  }
}

// A "config.json" edited to name another server (or account) never gets the stored password.
TEST_F(SyncConfigTest, StoredPasswordIsReadOnlyForItsServerAndEmail) {
  SyncConfig config = full_record();
  config.server_url = "https://cloud.example.com";
  ASSERT_TRUE(save_config(path, config, store).has_value());
  struct Case {
    const char* server_url;
    const char* email;
    const char* expected;
  };
  for (const auto& [server_url, email, expected] : std::initializer_list<Case>{
           {"https://cloud.example.com", "ana@example.com", "s3cret"},
           {"HTTPS://Cloud.Example.com:443/other/path", "ana@example.com", "s3cret"},
           {"cloud.example.com", "ana@example.com", "s3cret"},
           {"https://evil.example", "ana@example.com", ""},
           {"http://cloud.example.com", "ana@example.com", ""},
           {"https://cloud.example.com:8443", "ana@example.com", ""},
           {"https://cloud.example.com.evil.example", "ana@example.com", ""},
           {"https://cloud.example.com", "bo@example.com", ""},
       }) {
    SyncConfig edited = config;
    edited.server_url = server_url;
    edited.email = email;
    edited.password.clear();
    ASSERT_TRUE(save_config_file(path, edited).has_value());
    auto loaded = load_config(path, store);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->password, expected) << server_url << " " << email;
  }
}

// Saving a change without the store keeps an old file's password where it is, never drops it.
TEST_F(SyncConfigTest, ChangeWithoutTheStoreKeepsAnOldFilesPassword) {
  put(R"({"serverUrl": "https://a.example", "email": "ana@example.com", "password": "from-file",
          "localDir": "/d"})");
  store.failure = "the password store is locked";
  auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  loaded->paused = true;
  ASSERT_TRUE(save_config_file(path, *loaded).has_value());
  EXPECT_EQ(content(),
            "{\n"
            "  \"serverUrl\": \"https://a.example\",\n"
            "  \"email\": \"ana@example.com\",\n"
            "  \"password\": \"from-file\",\n"
            "  \"localDir\": \"/d\",\n"
            "  \"intervalMs\": 30000,\n"
            "  \"paused\": true\n"
            "}");
  store.failure.reset();
  auto again = load_config(path, store);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->password, "from-file");

  // A password from the store is never written into the file.
  ASSERT_TRUE(save_config(path, *again, store).has_value());
  auto stored = load_config(path, store);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(save_config_file(path, *stored).has_value());
  EXPECT_EQ(content().find("password"), std::string::npos);
  EXPECT_EQ(load_config(path, store)->password, "from-file");
}

// A stored local folder means the same folder whatever the program's working folder is.
TEST_F(SyncConfigTest, LocalFolderMustBeAbsoluteOrBelowHome) {
  ScopedEnv env;
  env.set("HOME", "/home/ana");
  struct Case {
    const char* folder;
    const char* expected;  // null: refused
  };
  for (const auto& [folder, expected] : std::initializer_list<Case>{
           {"/srv/Drive", "/srv/Drive"},
           {"/srv/./a/../Drive/", "/srv/Drive/"},
           {"~/Drive", "/home/ana/Drive"},
           {"~/", "/home/ana/"},
           {"Drive", nullptr},
           {"./Drive", nullptr},
           {"../Drive", nullptr},
           {"~user/Drive", nullptr},
           {"~", nullptr},
           {"", nullptr},
       }) {
    put(R"({"localDir": ")" + std::string(folder) + "\"}");
    auto loaded = load_config(path, store);
    if (expected) {
      ASSERT_TRUE(loaded.has_value()) << folder << ": " << loaded.error();
      EXPECT_EQ(loaded->local_dir, expected) << folder;
    } else {
      ASSERT_FALSE(loaded.has_value()) << folder << " loaded as " << loaded->local_dir;
      EXPECT_EQ(loaded.error(), "the local folder \"" + std::string(folder) +
                                    "\" must be an absolute path (or start with ~/ for the home "
                                    "folder)");
    }
  }
  env.set("HOME", nullptr);
  put(R"({"localDir": "~/Drive"})");
  auto homeless = load_config(path, store);
  ASSERT_FALSE(homeless.has_value());
  EXPECT_EQ(homeless.error(), "the local folder ~/Drive cannot be found: HOME is not set");
}

TEST_F(SyncConfigTest, RefusedPasswordLeavesTheOldFileAndWritesNoPassword) {
  put(R"({"serverUrl": "https://old.example"})");
  store.failure = "the password store is locked";
  auto saved = save_config(path, full_record(), store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "the password store is locked");
  EXPECT_EQ(content(), R"({"serverUrl": "https://old.example"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SyncConfigTest, EmptyPasswordLeavesTheEntryAlone) {
  store.password = "kept";
  SyncConfig config = full_record();
  config.password = "";
  ASSERT_TRUE(save_config(path, config, store).has_value());
  EXPECT_EQ(store.password, "kept");

  // Nor does it need a reachable store.
  store.failure = "keyring unavailable";
  ASSERT_TRUE(save_config(path, config, store).has_value());
  EXPECT_EQ(content().find("password"), std::string::npos);
}

TEST_F(SyncConfigTest, CreatesMissingFoldersAndStopsWhenItCannot) {
  auto deep = dir / "a" / "b" / "config.json";
  ASSERT_TRUE(save_config(deep, full_record(), store).has_value());
  EXPECT_TRUE(fs::is_regular_file(deep));

  store.password.reset();
  put("{}");
  auto blocked = save_config(path / "config.json", full_record(), store);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(store.password.has_value());
}

TEST_F(SyncConfigTest, FolderInThePlaceOfTheFileIsAnErrorAndStaysAsItWas) {
  fs::create_directories(path / "inside");
  auto saved = save_config(path, full_record(), store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SyncConfigTest, WriteFailureKeepsTheOldContent) {
  put("{}");
  fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  testing::run_unprivileged(dir, [&] {
    auto saved = save_config(path, full_record(), store);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  });
  fs::permissions(path.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(content(), "{}");
}

TEST(SyncConfigPathTest, FollowsConfigHomeThenAnAbsoluteHome) {
  struct Case {
    const char* config_home;
    const char* home;
    const char* expected;  // null: no folder can be found
  };
  for (auto [config_home, home, expected] : std::initializer_list<Case>{
           {"/xdg", "/home/ana", "/xdg/vantu-sync/config.json"},
           {"", "/home/ana", "/home/ana/.config/vantu-sync/config.json"},
           {"relative/xdg", "/home/ana", "/home/ana/.config/vantu-sync/config.json"},
           {nullptr, "/home/ana", "/home/ana/.config/vantu-sync/config.json"},
           {nullptr, "", nullptr},
           {nullptr, "relative/home", nullptr},
           {nullptr, nullptr, nullptr},
       }) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", config_home);
    env.set("HOME", home);
    const auto path = config_path();
    SCOPED_TRACE(std::string(config_home ? config_home : "(unset)") + " " +
                 (home ? home : "(unset)"));
    if (expected) {
      EXPECT_EQ(path, fs::path(expected));
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error(),
                "cannot find the sync configuration: neither XDG_CONFIG_HOME nor HOME is set");
    }
  }
}

TEST_F(SyncConfigTest, RelativePathWorksFromTheCurrentFolder) {
  const fs::path relative = fs::path(".config") / "vantu-sync" / "config.json";
  auto previous = fs::current_path();
  fs::current_path(dir);
  auto saved = save_config(relative, full_record(), store);
  auto loaded = load_config(relative, store);
  fs::current_path(previous);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, full_record());
  EXPECT_TRUE(fs::is_regular_file(dir / relative));
}

}  // namespace
}  // namespace vantu::sync
