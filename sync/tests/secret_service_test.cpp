#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sync/credential_store.hpp"
#include "sync/file_io.hpp"
#include "sync/sync_config.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::ScopedEnv;
using vantu::testing::TempFolder;

// These suites need the session set up by tests/run_with_keyring.sh (a real gnome-keyring) or
// tests/run_with_silent_secret_service.sh; ctest runs them that way.
bool in_session(const char* marker) {
  const char* value = std::getenv(marker);
  return value && std::string_view(value) == "1";
}

const CredentialOwner ana = credential_owner("https://cloud.example.com", "ana@example.com");

// The entry of `owner` as one text for comparisons: its value, "<none>", or the error.
std::string entry(CredentialStore& store, const CredentialOwner& owner = ana) {
  auto stored = store.read(owner);
  if (!stored) return "<error: " + stored.error() + ">";
  return stored->value_or("<none>");
}

struct SecretServiceKeyringTest : ::testing::Test {
  SecretServiceStore store;
  void SetUp() override {
    if (!in_session("VANTU_TEST_KEYRING"))
      GTEST_SKIP() << "needs a real keyring: run through tests/run_with_keyring.sh";
    ASSERT_TRUE(store.remove().has_value());
  }
};

TEST_F(SecretServiceKeyringTest, WritesReadsReplacesAndRemovesTheEntry) {
  EXPECT_EQ(entry(store), "<none>");

  ASSERT_TRUE(store.write(ana, "first").has_value());
  EXPECT_EQ(entry(store), "first");

  // Replacing keeps one entry: a second one would make the lookup ambiguous.
  std::string second = "zweites Passwört \"with\" quotes\\";
  ASSERT_TRUE(store.write(ana, second).has_value());
  EXPECT_EQ(entry(store), second);

  ASSERT_TRUE(store.remove().has_value());
  EXPECT_EQ(entry(store), "<none>");
  EXPECT_TRUE(store.remove().has_value()) << "removing a missing entry is not an error";
}

// A password is read back only for the server origin and e-mail it was stored for; removing
// takes every owner's entry.
TEST_F(SecretServiceKeyringTest, EntryBelongsToItsServerAndEmail) {
  const CredentialOwner bo = credential_owner("https://cloud.example.com", "bo@example.com");
  const CredentialOwner other = credential_owner("https://evil.example", "ana@example.com");
  ASSERT_TRUE(store.write(ana, "ana's").has_value());
  EXPECT_EQ(entry(store, bo), "<none>");
  EXPECT_EQ(entry(store, other), "<none>");
  EXPECT_EQ(entry(store, credential_owner("https://cloud.example.com:443/path", "ana@example.com")),
            "ana's");
  ASSERT_TRUE(store.write(bo, "bo's").has_value());
  EXPECT_EQ(entry(store, ana), "ana's");
  EXPECT_EQ(entry(store, bo), "bo's");
  ASSERT_TRUE(store.remove().has_value());
  EXPECT_EQ(entry(store, ana), "<none>");
  EXPECT_EQ(entry(store, bo), "<none>");
}

TEST_F(SecretServiceKeyringTest, ConfigRoundTripKeepsThePasswordInTheKeyringOnly) {
  TempFolder dir("secret_service");
  auto path = dir.path() / "vantu-sync" / "config.json";
  SyncConfig config;
  config.server_url = "https://cloud.example.com";
  config.email = "ana@example.com";
  config.password = "keyring-only";
  config.local_dir = "/home/ana/Drive";
  ASSERT_TRUE(save_config(path, config).has_value());
  EXPECT_EQ(read_file(path).value().find("keyring-only"), std::string::npos);
  EXPECT_EQ(entry(default_credential_store()), "keyring-only");

  auto loaded = load_config(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, config);
  ASSERT_TRUE(default_credential_store().remove().has_value());
}

struct SecretServiceLockedKeyringTest : SecretServiceKeyringTest {};

TEST_F(SecretServiceLockedKeyringTest, LockedKeyringIsAnErrorInsteadOfAPrompt) {
  ASSERT_TRUE(store.write(ana, "before-lock").has_value());
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null"),
            0);
  const char* locked = "the password store is locked; unlock the default keyring and try again";
  auto written = store.write(ana, "after-lock");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), locked);
  auto read = store.read(ana);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), locked);

  // save_config then fails with that text and leaves the file as it was.
  TempFolder dir("secret_service");
  auto path = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomic(path, R"({"password": "in-file", "localDir": "/d"})").has_value());
  SyncConfig config;
  config.password = "new";
  auto saved = save_config(path, config, store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), locked);
  auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->password, "in-file");
}

TEST(SecretServiceSilentTest, ServiceThatNeverAnswersTimesOut) {
  if (!in_session("VANTU_TEST_SILENT_SECRET_SERVICE"))
    GTEST_SKIP() << "needs the silent fake: run through tests/run_with_silent_secret_service.sh";
  SecretServiceStore store(std::chrono::milliseconds(300));
  const char* timed_out = "the password store did not answer within 0.3 seconds";
  auto read = store.read(ana);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), timed_out);
  auto written = store.write(ana, "never-stored");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), timed_out);
  auto removed = store.remove();
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), timed_out);
}

// Each call must fail with a reason of its own rather than wait for the time-out.
void expect_every_call_fails(CredentialStore& store, std::string_view expected_or_empty) {
  auto read = store.read(ana);
  auto written = store.write(ana, "never-stored");
  auto removed = store.remove();
  ASSERT_FALSE(read.has_value());
  ASSERT_FALSE(written.has_value());
  ASSERT_FALSE(removed.has_value());
  for (const auto& error : {read.error(), written.error(), removed.error()}) {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("did not answer"), std::string::npos) << error;
    if (!expected_or_empty.empty()) {
      EXPECT_EQ(error, expected_or_empty);
    }
  }
}

TEST(SecretServiceUnreachableTest, NoSessionBusIsAnErrorAtOnce) {
  TempFolder runtime("secret_service");
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
  SecretServiceStore store;
  expect_every_call_fails(store,
                          "the password store cannot be reached: there is no D-Bus session bus "
                          "(DBUS_SESSION_BUS_ADDRESS is not set)");
}

TEST(SecretServiceUnreachableTest, DeadBusSocketIsAnError) {
  TempFolder dir("secret_service");
  // A socket file nobody listens on any more.
  auto socket_path = dir.path() / "bus";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path.string()).c_str());
  SecretServiceStore store;
  expect_every_call_fails(store, "");

  // Loading still works from the file alone.
  auto path = dir.path() / "config.json";
  ASSERT_TRUE(write_file_atomic(path, R"({"password": "in-file", "localDir": "/d"})").has_value());
  auto loaded = load_config(path, store);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->password, "in-file");
}

}  // namespace
}  // namespace vantu::sync
