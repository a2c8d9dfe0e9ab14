#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/permissions.hpp"

namespace vantu::config {
namespace {

using shell::CommandCall;
using shell::CommandGrant;
using shell::LivePermissions;
using shell::LocalOrigin;

const std::set<std::string> shell_keys{
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|identifier",
    "plugin:notification|notify",
    "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission",
};

std::set<std::string> local_keys() {
  std::set<std::string> keys(shell_keys);
  for (auto command : app_commands)
    keys.emplace(command);
  return keys;
}

// Keys no page is granted: modules used only from native code, and commands the shell lacks.
const std::set<std::string> never_granted{
    "plugin:autostart|enable", "plugin:deep-link|get_current",           "plugin:opener|open_url",
    "plugin:store|set",        "plugin:window-state|save_window_state",  "plugin:window|create",
    "plugin:app|app_show",     "plugin:webview|clear_all_browsing_data", "unknown_command",
};

constexpr const char* server = "https://vantu.example:8443";

LivePermissions live_permissions() {
  auto compiled = compiled_acl();
  EXPECT_TRUE(compiled) << compiled.error();
  return LivePermissions(permission_manifests(), *compiled);
}

TEST(AppManifest, HoldsAnAllowAndADenyPermissionPerCommand) {
  auto manifest = app_manifest();
  EXPECT_EQ(manifest.permissions.size(), 42u);
  EXPECT_TRUE(manifest.sets.empty());
  EXPECT_FALSE(manifest.default_set);
  const std::pair<const char*, const char*> samples[] = {
      {"sync_resolve_conflict", "sync-resolve-conflict"},
      {"desktop_ping", "desktop-ping"},
      {"notify", "notify"},
  };
  for (auto [command, dashed] : samples) {
    EXPECT_EQ(manifest.permissions.at(std::string("allow-") + dashed),
              (shell::Permission{std::string("allow-") + dashed, {command}, {}}));
    EXPECT_EQ(manifest.permissions.at(std::string("deny-") + dashed),
              (shell::Permission{std::string("deny-") + dashed, {}, {command}}));
  }
  for (auto command : app_commands) {
    std::string dashed(command);
    std::ranges::replace(dashed, '_', '-');
    EXPECT_TRUE(manifest.permissions.contains("allow-" + dashed)) << command;
    EXPECT_TRUE(manifest.permissions.contains("deny-" + dashed)) << command;
  }
}

TEST(PermissionManifests, AreTheProgramsAndTheShellModules) {
  std::set<std::string> names;
  for (const auto& [name, manifest] : permission_manifests())
    names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"__app-acl__", "core", "core:app", "core:event",
                                          "notification"}));
}

TEST(CompiledAcl, GrantsEachLocalKeyOnceToTheMainAndSettingsWindows) {
  auto acl = compiled_acl();
  ASSERT_TRUE(acl) << acl.error();
  EXPECT_TRUE(acl->denied.empty());
  std::set<std::string> keys;
  const CommandGrant expected{LocalOrigin{}, {"main", "settings"}, {}};
  for (const auto& [key, grants] : acl->allowed) {
    keys.insert(key);
    EXPECT_EQ(grants, std::vector<CommandGrant>{expected}) << key;
  }
  EXPECT_EQ(keys, local_keys());
  EXPECT_EQ(keys.size(), 31u);
}

struct Caller {
  const char* name;
  const char* window;
  bool local;
  const char* url;
};

TEST(CommandAccess, EachCallerGetsExactlyItsCommands) {
  auto live = live_permissions();
  ASSERT_TRUE(live.add_permission_set(remote_server_set(server)));

  const std::set<std::string> remote_keys{
      "desktop_ping",  "set_badge",           "notify",
      "desktop_ready", "plugin:event|listen", "plugin:event|unlisten"};
  struct Row {
    Caller caller;
    std::set<std::string> allowed;
  };
  const Row rows[] = {
      {{"local page in main", "main", true, ""}, local_keys()},
      {{"local page in settings", "settings", true, ""}, local_keys()},
      {{"server page in main", "main", false, "https://vantu.example:8443/mail/inbox?id=7#top"},
       remote_keys},
      {{"server page in settings", "settings", false, "https://vantu.example:8443/"}, {}},
      {{"server page in a popup", "popup-0", false, "https://vantu.example:8443/"}, {}},
      {{"local page in a popup", "popup-3", true, ""}, {}},
      {{"other origin in main", "main", false, "https://evil.example/"}, {}},
      {{"other port in main", "main", false, "https://vantu.example/"}, {}},
      {{"plain http in main", "main", false, "http://vantu.example:8443/"}, {}},
      {{"local page in mainx", "mainx", true, ""}, {}},
      {{"local page in main2", "main2", true, ""}, {}},
      {{"local page in settings-old", "settings-old", true, ""}, {}},
      {{"local page in Main", "Main", true, ""}, {}},
      {{"server page in main2", "main2", false, "https://vantu.example:8443/"}, {}},
  };

  std::set<std::string> universe = local_keys();
  universe.insert(never_granted.begin(), never_granted.end());
  for (const auto& row : rows) {
    std::set<std::string> allowed;
    for (const auto& key : universe) {
      CommandCall call{key, row.caller.window, row.caller.window, row.caller.local, row.caller.url};
      auto decision = live.decide(call);
      if (decision) {
        allowed.insert(key);
      } else {
        EXPECT_EQ(decision.error(), "Command " + key + " not allowed by ACL");
      }
    }
    EXPECT_EQ(allowed, row.allowed) << row.caller.name;
  }
}

TEST(CommandAccess, WithoutTheRunTimeSetNoRemotePageMayCallAnything) {
  auto live = live_permissions();
  for (const auto& key : local_keys()) {
    CommandCall call{key, "main", "main", false, "https://vantu.example:8443/"};
    EXPECT_FALSE(live.decide(call)) << key;
  }
}

TEST(CommandAccess, RefusalNamesTheCommand) {
  auto live = live_permissions();
  ASSERT_TRUE(live.add_permission_set(remote_server_set(server)));
  CommandCall call{"sync_now", "main", "main", false, "https://vantu.example:8443/app"};
  auto decision = live.decide(call);
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error(), "Command sync_now not allowed by ACL");
  call = {"sync_now", "settings", "settings", true, ""};
  EXPECT_TRUE(live.decide(call));
}

TEST(CommandAccess, ServerOriginWithoutPortCoversItsPagesOnly) {
  auto live = live_permissions();
  ASSERT_TRUE(live.add_permission_set(remote_server_set("https://vantu.example")));
  const std::pair<const char*, bool> pages[] = {
      {"https://vantu.example/", true},          {"https://vantu.example:443/calendar", true},
      {"https://VANTU.example/a/b?c=d#e", true}, {"https://vantu.example:8443/", false},
      {"https://mail.vantu.example/", false},    {"http://vantu.example/", false},
  };
  for (auto [url, allowed] : pages) {
    CommandCall call{"desktop_ping", "main", "main", false, url};
    EXPECT_EQ(live.decide(call).has_value(), allowed) << url;
  }
}

}  // namespace
}  // namespace vantu::config
