#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "config/permissions.hpp"
#include "src/command_table.hpp"
#include "src/tests/program_fixture.hpp"

namespace vantu::app {
namespace {

std::string dashed(std::string_view command) {
  std::string text(command);
  std::ranges::replace(text, '_', '-');
  return text;
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const auto& command : command_table())
    names.emplace(command.name);
  return names;
}

TEST(CommandTable, AgreesWithTheManifestAndTheLocalPagesGrants) {
  const auto names = table_names();
  EXPECT_EQ(names.size(), 21u);

  const auto manifest = config::app_manifest();
  EXPECT_EQ(manifest.permissions.size(), 2 * names.size());
  for (const auto& name : names) {
    const auto allow = manifest.permissions.find("allow-" + dashed(name));
    const auto deny = manifest.permissions.find("deny-" + dashed(name));
    ASSERT_NE(allow, manifest.permissions.end()) << name;
    ASSERT_NE(deny, manifest.permissions.end()) << name;
    EXPECT_EQ(allow->second.allow, std::vector<std::string>{name});
    EXPECT_TRUE(allow->second.deny.empty()) << name;
    EXPECT_EQ(deny->second.deny, std::vector<std::string>{name});
    EXPECT_TRUE(deny->second.allow.empty()) << name;
  }

  auto acl = config::compiled_acl();
  ASSERT_TRUE(acl) << acl.error();
  const shell::CommandGrant local{shell::LocalOrigin{}, {"main", "settings"}, {}};
  std::set<std::string> granted;
  for (const auto& [key, grants] : acl->allowed) {
    if (key.starts_with("plugin:")) continue;
    granted.insert(key);
    EXPECT_EQ(grants, std::vector<shell::CommandGrant>{local}) << key;
  }
  EXPECT_EQ(granted, names);
}

TEST(CommandTable, FindsExactNamesOnly) {
  for (const auto& command : command_table())
    EXPECT_EQ(find_command(command.name), &command) << command.name;
  for (const char* name : {"", "frobnicate", "Notify", "notify ", "sync_", "plugin:event|listen"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(CommandTable, OnlyTheFourNetworkCommandsRunOffTheEventLoop) {
  std::set<std::string> async;
  for (const auto& command : command_table())
    if (command.runs == Runs::async) async.emplace(command.name);
  EXPECT_EQ(async, (std::set<std::string>{"probe_server", "set_server_url", "sync_resolve_conflict",
                                          "sync_set_config"}));
}

// Where the body of a run_command call ran, and its answer.
struct Ran {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> on_main;
  std::optional<shell::InvokeResponse> answer;
};
Ran ran;

void record_thread(const shell::AppHandle& app, const shell::InvokeRequest& request,
                   const shell::Responder& responder) {
  {
    std::lock_guard lock(ran.mutex);
    ran.on_main = app.is_main_thread();
  }
  responder.resolve(request.args);
}

class RunCommandTest : public testing::ProgramFixture {};

TEST_F(RunCommandTest, RunsEventLoopBodiesInPlaceAndHandsAsyncOnesToAWorker) {
  start();
  for (Runs runs : {Runs::event_loop, Runs::async}) {
    {
      std::lock_guard lock(ran.mutex);
      ran.on_main.reset();
      ran.answer.reset();
    }
    const Command command{"probe", record_thread, runs};
    shell::InvokeRequest request{.command = "probe", .args = shell::Json{{"n", 1}}};
    run_command(command, handle(), request, shell::Responder("probe", [](shell::InvokeResponse r) {
                  std::lock_guard lock(ran.mutex);
                  ran.answer = std::move(r);
                  ran.changed.notify_all();
                }));
    std::unique_lock lock(ran.mutex);
    ASSERT_TRUE(ran.changed.wait_for(lock, std::chrono::seconds(30),
                                     [] { return ran.answer.has_value(); }));
    EXPECT_EQ(ran.on_main, runs == Runs::event_loop);
    EXPECT_EQ(*ran.answer, testing::resolved(shell::Json{{"n", 1}}));
  }
}

}  // namespace
}  // namespace vantu::app
