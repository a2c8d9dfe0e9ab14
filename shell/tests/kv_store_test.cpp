/*
 * Tests KvStoreRegistry and the JSON key-value stores it opens. A registry is rooted at a folder,
 * and open returns one shared store per resolved file path. set and remove schedule an automatic
 * save after the delay in KvStoreOptions, save writes at once, and a change still pending is
 * written when the registry goes away. A file that cannot be read or parsed opens as an empty
 * store and stays untouched until the next save. A failed save keeps the old file and leaves no
 * temporary file behind.
 */
#include "shell/core/kv_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough that no automatic save can happen while a test runs.
constexpr KvStoreOptions never_on_its_own{std::chrono::hours(1)};

// A missing file yields an empty string instead of an error, so the polling loops below can
// compare text before the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Lists file names so tests can prove a save left no temporary or backup file next to the store
// file.
std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.insert(item.path().filename());
  return names;
}

// Each test gets its own temporary folder, with the store file at settings.json inside it.
class KvStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_ / "settings.json"; }

  const vantu::testing::TempFolder temp_{"kv-store-test"};
  const fs::path folder_ = temp_.path();
};

TEST(KvStoreDataFolder, ResolvesFromTheEnvironment) {
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<fs::path> expected;
  };
  // The XDG value is used only when it is non-empty and absolute; otherwise the folder is HOME
  // plus .config. For example, "relative/config" with home "/home/u" gives
  // "/home/u/.config/app.id". When neither value is usable, the result is an error with a message.
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config/app.id"},
      {std::nullopt, "/home/u", "/home/u/.config/app.id"},
      {"", "/home/u", "/home/u/.config/app.id"},
      {"relative/config", "/home/u", "/home/u/.config/app.id"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto folder = app_data_folder("app.id", c.xdg, c.home);
    // Unset values print as <unset>, so they can be told apart from empty strings in a failure.
    SCOPED_TRACE(
        fmt::format("xdg={} home={}", c.xdg.value_or("<unset>"), c.home.value_or("<unset>")));
    if (c.expected) {
      ASSERT_TRUE(folder.has_value()) << folder.error();
      EXPECT_EQ(*folder, *c.expected);
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_FALSE(folder.error().empty());
    }
  }
}

TEST_F(KvStoreTest, MissingFileOpensEmptyAndSaveCreatesTheFolder) {
  // Neither "not" nor "yet" exists yet. Opening creates nothing, and the first save creates both
  // levels.
  KvStoreRegistry registry(folder_ / "not" / "yet");
  auto store = registry.open("settings.json", never_on_its_own);
  EXPECT_TRUE(store->entries().empty());
  EXPECT_FALSE(fs::exists(folder_ / "not"));
  store->set("a", 1);
  ASSERT_TRUE(store->save().has_value());
  // Saved text uses a two-space indent and ends without a trailing newline.
  EXPECT_EQ(read_text(folder_ / "not" / "yet" / "settings.json"), "{\n  \"a\": 1\n}");
}

TEST_F(KvStoreTest, BadFileOpensEmptyAndIsKeptUntilTheNextSave) {
  // These cover empty text, truncated JSON, a valid top level that is not an object, invalid UTF-8
  // inside a string, trailing text after the object, and a leading byte-order mark. Each one must
  // open as an empty store.
  const std::string_view bad_texts[] = {
      "",     "not json", "{\"a\": 1",         "[1, 2]",       "\"text\"",
      "null", "42",       "{\"a\": \"\xff\"}", "{\"a\": 1} x", "\xEF\xBB\xBF{\"a\": 1",
  };
  for (auto bad : bad_texts) {
    SCOPED_TRACE(bad);
    write_text(file(), bad);
    KvStoreRegistry registry(folder_);
    auto store = registry.open("settings.json", never_on_its_own);
    EXPECT_TRUE(store->entries().empty());
    // Opening must neither rewrite nor delete the unparsable file.
    EXPECT_EQ(read_text(file()), bad);
    store->set("k", true);
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(read_text(file()), "{\n  \"k\": true\n}");
  }
}

TEST_F(KvStoreTest, UnreadableFileOpensEmptyAndSaveReportsTheErrorLeavingNoTemporary) {
  // A directory at the file's path makes both reading and writing fail. The save error carries the
  // OS message, and the folder still holds only that directory.
  fs::create_directory(file());
  KvStoreRegistry registry(folder_);
  auto store = registry.open("settings.json", never_on_its_own);
  EXPECT_TRUE(store->entries().empty());
  store->set("k", 1);
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(folder_names(folder_), std::set<std::string>{"settings.json"});
}

// Keys already in the file keep their position and new keys are appended in the order they were
// set, so the result is not alphabetical. Non-ASCII text is written as-is and quotes are escaped.
TEST_F(KvStoreTest, SaveWritesPrettyTextInKeyOrderAndKeepsOtherKeys) {
  write_text(file(), R"({"zeta": {"x": [1, {"y": null}]}, "alpha": "a", "gone": 0})");
  {
    KvStoreRegistry registry(folder_);
    auto store = registry.open("settings.json", never_on_its_own);
    store->set("alpha", "ä \"quoted\"");
    store->set("empty", Json::object());
    store->set("list", Json::array());
    store->set("number", 2.5);
    EXPECT_TRUE(store->remove("gone"));
    EXPECT_FALSE(store->remove("never-there"));
    EXPECT_EQ(store->get("zeta"), Json::parse(R"({"x": [1, {"y": null}]})"));
    EXPECT_EQ(store->get("gone"), std::nullopt);
    ASSERT_TRUE(store->save().has_value());
  }
  const std::string expected =
      "{\n"
      "  \"zeta\": {\n"
      "    \"x\": [\n"
      "      1,\n"
      "      {\n"
      "        \"y\": null\n"
      "      }\n"
      "    ]\n"
      "  },\n"
      "  \"alpha\": \"ä \\\"quoted\\\"\",\n"
      "  \"empty\": {},\n"
      "  \"list\": [],\n"
      "  \"number\": 2.5\n"
      "}";
  EXPECT_EQ(read_text(file()), expected);
  EXPECT_EQ(folder_names(folder_), std::set<std::string>{"settings.json"});

  // A fresh registry reads the keys back in the same order they were written.
  KvStoreRegistry reopened(folder_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : reopened.open("settings.json")->entries())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "empty", "list", "number"}));
}

// A string holding invalid UTF-8 can be set but fails the save, with an error naming the path and
// the offending byte. The file keeps its last good content, and the store keeps its entries.
// Removing the bad key lets the next save succeed.
TEST_F(KvStoreTest, ValueThatCannotBeWrittenFailsTheSaveAndKeepsTheFile) {
  KvStoreRegistry registry(folder_);
  auto store = registry.open("settings.json", never_on_its_own);
  store->set("good", 1);
  ASSERT_TRUE(store->save().has_value());
  store->set("bad", std::string("\xff"));
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            fmt::format("cannot write {}: invalid UTF-8 byte at index 0: 0xFF", file().string()));
  EXPECT_EQ(read_text(file()), "{\n  \"good\": 1\n}");
  EXPECT_EQ(store->get("good"), Json(1));
  EXPECT_TRUE(store->remove("bad"));
  EXPECT_TRUE(store->save().has_value());
}

TEST_F(KvStoreTest, NothingIsWrittenBeforeTheDelayAndAnExplicitSaveWritesAtOnce) {
  KvStoreRegistry registry(folder_);
  auto store = registry.open("settings.json", never_on_its_own);
  store->set("k", 1);
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(read_text(file()), "{\n  \"k\": 1\n}");
}

TEST_F(KvStoreTest, AutomaticSaveHappensAfterChangesStop) {
  KvStoreRegistry registry(folder_);
  // With a 5 ms delay, twenty quick sets end in one file that holds the last value, 19. The loop
  // polls for up to 30 s so a slow machine does not fail the test.
  auto store = registry.open("settings.json", {std::chrono::milliseconds(5)});
  for (int i = 0; i < 20; ++i)
    store->set("k", i);
  store->remove("missing");
  const std::string expected = "{\n  \"k\": 19\n}";
  auto give_up = std::chrono::steady_clock::now() + 30s;
  while (read_text(file()) != expected && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(read_text(file()), expected);
  EXPECT_EQ(folder_names(folder_), std::set<std::string>{"settings.json"});
}

// Removing an existing key schedules an automatic save by itself, without any set.
TEST_F(KvStoreTest, RemoveSchedulesTheAutomaticSave) {
  write_text(file(), R"({"a": 1, "b": 2})");
  KvStoreRegistry registry(folder_);
  auto store = registry.open("settings.json", {std::chrono::milliseconds(5)});
  ASSERT_TRUE(store->remove("a"));
  const std::string expected = "{\n  \"b\": 2\n}";
  auto give_up = std::chrono::steady_clock::now() + 30s;
  while (read_text(file()) != expected && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(read_text(file()), expected);
}

// A change still waiting for its automatic save is written when the store goes away; one that an
// explicit save already wrote is not written again.
TEST_F(KvStoreTest, PendingChangeIsWrittenAtTheEndUnlessAnExplicitSaveCancelledIt) {
  {
    KvStoreRegistry registry(folder_);
    // The store returned by open is dropped at the end of this statement, yet nothing is written
    // until the registry goes away at the closing brace.
    registry.open("settings.json", never_on_its_own)->set("k", 1);
    EXPECT_FALSE(fs::exists(file()));
  }
  EXPECT_EQ(read_text(file()), "{\n  \"k\": 1\n}");

  {
    KvStoreRegistry registry(folder_);
    auto store = registry.open("settings.json", never_on_its_own);
    store->set("k", 2);
    ASSERT_TRUE(store->save().has_value());
    // The file is overwritten after the explicit save. Ending the scope must not write again,
    // which shows the explicit save cleared the pending change.
    write_text(file(), "changed by someone else");
  }
  EXPECT_EQ(read_text(file()), "changed by someone else");
}

TEST_F(KvStoreTest, SameFileOpensTheSameStore) {
  KvStoreRegistry registry(folder_);
  auto first = registry.open("settings.json", never_on_its_own);
  first->set("k", 1);
  EXPECT_EQ(registry.open("settings.json"), first);
  // Paths are resolved before lookup: "./sub/../settings.json" and the absolute path reach the
  // same store even though "sub" does not exist. A different name gets its own store with its own
  // entries.
  EXPECT_EQ(registry.open("./sub/../settings.json"), first);
  EXPECT_EQ(registry.open((folder_ / "settings.json").string()), first);
  auto other = registry.open(".window-state.json", never_on_its_own);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->get("k"), std::nullopt);
}

// Eight threads each open the same store and set 200 distinct keys. They save explicitly every 50
// keys and read every 10, while the 1 ms automatic save also runs. After reopening, all 1600 keys
// must be present and the folder must hold only the store file.
TEST_F(KvStoreTest, ConcurrentChangesAndSavesLoseNoKey) {
  constexpr int threads = 8;
  constexpr int keys_per_thread = 200;
  {
    KvStoreRegistry registry(folder_);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        auto store = registry.open("settings.json", {std::chrono::milliseconds(1)});
        for (int i = 0; i < keys_per_thread; ++i) {
          store->set(fmt::format("{}-{}", t, i), i);
          if (i % 50 == 0) {
            ASSERT_TRUE(store->save().has_value());
          }
          if (i % 10 == 0) {
            EXPECT_FALSE(store->entries().empty());
          }
        }
      });
    }
    for (auto& worker : workers)
      worker.join();
    // One final explicit save after the joins makes the file hold every key, whatever the timing
    // of the automatic saves.
    ASSERT_TRUE(registry.open("settings.json")->save().has_value());
  }
  KvStoreRegistry reopened(folder_);
  auto store = reopened.open("settings.json");
  EXPECT_EQ(store->entries().size(), static_cast<size_t>(threads * keys_per_thread));
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < keys_per_thread; ++i)
      ASSERT_EQ(store->get(fmt::format("{}-{}", t, i)), Json(i)) << t << "-" << i;
  EXPECT_EQ(folder_names(folder_), std::set<std::string>{"settings.json"});
}

}  // namespace
}  // namespace vantu::shell
