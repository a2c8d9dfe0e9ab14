#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

#include "shell/core/acl.hpp"

namespace vantu::shell {
namespace {

PermissionManifests test_manifests() {
  PermissionManifests manifests;
  constexpr std::array<std::string_view, 3> app{"sync_now", "get_settings", "notify"};
  manifests[std::string(app_manifest_name)].permissions = command_permissions(app);
  constexpr std::array<std::string_view, 2> store{"get", "set"};
  auto& store_manifest = manifests["store"];
  store_manifest.permissions = command_permissions(store);
  store_manifest.sets["read"] = {"allow-get"};
  store_manifest.default_set = std::vector<std::string>{"read", "allow-set"};
  auto& loops = manifests["loops"];
  loops.sets["a"] = {"b"};
  loops.sets["b"] = {"loops:a"};
  manifests["broken"].default_set = std::vector<std::string>{"store:allow-gone"};
  for (const auto& [name, manifest] : shell_module_manifests())
    manifests[name] = manifest;
  return manifests;
}

std::set<std::string> keys_of(const GrantMap& map) {
  std::set<std::string> keys;
  for (const auto& [key, grants] : map)
    keys.insert(key);
  return keys;
}

TEST(CommandKey, NamesModuleCommandsByPlugin) {
  const std::array<std::array<const char*, 3>, 4> cases{{
      {"__app-acl__", "sync_now", "sync_now"},
      {"core:event", "listen", "plugin:event|listen"},
      {"core:app", "version", "plugin:app|version"},
      {"notification", "notify", "plugin:notification|notify"},
  }};
  for (const auto& [manifest, command, key] : cases)
    EXPECT_EQ(command_key(manifest, command), key);
}

TEST(ResolvePermissionSet, ExpandsSetsAcrossManifests) {
  struct Case {
    std::vector<std::string> references;
    std::set<std::string> allowed;
  };
  const Case cases[] = {
      {{"allow-sync-now"}, {"sync_now"}},
      {{"store:read"}, {"plugin:store|get"}},
      {{"store:default"}, {"plugin:store|get", "plugin:store|set"}},
      {{"core:default"},
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:app|version", "plugin:app|name", "plugin:app|identifier"}},
      {{"notification:allow-notify", "allow-notify"}, {"plugin:notification|notify", "notify"}},
      {{"core:event:allow-listen", "core:event:default"},
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
        "plugin:event|emit_to"}},
  };
  for (const auto& c : cases) {
    PermissionSet set{"s", {"main"}, {}, {}, c.references};
    auto acl = resolve_permission_set(set, test_manifests());
    ASSERT_TRUE(acl) << acl.error();
    EXPECT_EQ(keys_of(acl->allowed), c.allowed) << c.references.front();
    EXPECT_TRUE(acl->denied.empty());
    for (const auto& [key, grants] : acl->allowed)
      EXPECT_EQ(grants, std::vector<CommandGrant>{(CommandGrant{LocalOrigin{}, {"main"}, {}})})
          << key;
  }
}

TEST(ResolvePermissionSet, NamesTheReferenceItCannotResolve) {
  const std::pair<const char*, const char*> cases[] = {
      {"allow-missing", "permission allow-missing not found"},
      {"nowhere:allow-x", "permission nowhere:allow-x not found"},
      {"store:nothing", "permission store:nothing not found"},
      {"core:event:allow-emit-all", "permission core:event:allow-emit-all not found"},
      {"core:window:default", "permission core:window:default not found"},
      {"broken:default", "permission store:allow-gone not found"},
      {"loops:a", "permission set loops:a includes itself"},
      {"default", "permission default not found"},
  };
  for (auto [reference, error] : cases) {
    PermissionSet set{"s", {"main"}, {}, {}, {"allow-sync-now", reference}};
    auto acl = resolve_permission_set(set, test_manifests());
    ASSERT_FALSE(acl) << reference;
    EXPECT_EQ(acl.error(), error);
  }
}

TEST(ResolvePermissionSet, GivesEachRemoteUrlItsOwnGrant) {
  PermissionSet set{"s",
                    {"main"},
                    {"view-1"},
                    {"https://a.example", "https://b.example:8443/app/*"},
                    {"allow-notify", "deny-sync-now"}};
  auto acl = resolve_permission_set(set, test_manifests());
  ASSERT_TRUE(acl) << acl.error();
  ASSERT_EQ(keys_of(acl->allowed), std::set<std::string>{"notify"});
  ASSERT_EQ(keys_of(acl->denied), std::set<std::string>{"sync_now"});
  const auto& grants = acl->allowed.at("notify");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(std::get<RemoteUrlPattern>(grants[0].origin),
            (RemoteUrlPattern{"https", "a.example", std::nullopt, "/", "", ""}));
  EXPECT_EQ(std::get<RemoteUrlPattern>(grants[1].origin),
            (RemoteUrlPattern{"https", "b.example", 8443, "/app/*", "", ""}));
  EXPECT_EQ(grants[1].windows, std::vector<std::string>{"main"});
  EXPECT_EQ(grants[1].webviews, std::vector<std::string>{"view-1"});

  set.remote_urls = {"https://a.example", "not a url"};
  auto refused = resolve_permission_set(set, test_manifests());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid remote URL pattern not a url: "))
      << refused.error();
  set.remote_urls = {"data:text/html,hi"};
  refused = resolve_permission_set(set, test_manifests());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid remote URL pattern data:text/html,hi: no host");
}

TEST(MergeAcl, KeepsEqualGrantsOnce) {
  auto manifests = test_manifests();
  auto first = resolve_permission_set({"a", {"main"}, {}, {}, {"allow-notify"}}, manifests);
  auto second = resolve_permission_set({"b", {"main"}, {}, {}, {"allow-notify", "allow-sync-now"}},
                                       manifests);
  auto third = resolve_permission_set({"c", {"popup"}, {}, {}, {"allow-notify"}}, manifests);
  ASSERT_TRUE(first && second && third);
  ResolvedAcl acl;
  merge_acl(acl, *first);
  merge_acl(acl, *second);
  merge_acl(acl, *third);
  EXPECT_EQ(acl.allowed.at("notify").size(), 2u);
  EXPECT_EQ(acl.allowed.at("sync_now").size(), 1u);
}

TEST(Decide, MatchesOriginAndWholeLabels) {
  ResolvedAcl acl;
  auto pattern = parse_remote_url_pattern("https://server.example");
  ASSERT_TRUE(pattern);
  acl.allowed["local_cmd"] = {{LocalOrigin{}, {"main"}, {}}};
  acl.allowed["remote_cmd"] = {{*pattern, {"main"}, {}}};
  acl.allowed["view_cmd"] = {{LocalOrigin{}, {}, {"panel"}}};
  acl.allowed["both"] = {{LocalOrigin{}, {"main"}, {}}};
  acl.denied["both"] = {{LocalOrigin{}, {"main"}, {}}};

  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    bool local;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"local_cmd", "main", "main", true, "", true},
      {"local_cmd", "main", "main", false, "https://server.example/", false},
      {"local_cmd", "mai", "mai", true, "", false},
      {"local_cmd", "main-2", "main-2", true, "", false},
      {"local_cmd", "other", "main", true, "", false},
      {"remote_cmd", "main", "main", false, "https://server.example/x", true},
      {"remote_cmd", "main", "main", true, "", false},
      {"remote_cmd", "main", "main", false, "::not a url::", false},
      {"remote_cmd", "popup-1", "popup-1", false, "https://server.example/x", false},
      {"view_cmd", "any", "panel", true, "", true},
      {"view_cmd", "panel", "panel2", true, "", false},
      {"both", "main", "main", true, "", false},
      {"missing", "main", "main", true, "", false},
  };
  for (const auto& c : cases) {
    auto decision = decide(acl, {c.command, c.window, c.webview, c.local, c.url});
    EXPECT_EQ(decision.has_value(), c.allowed) << c.command << " in " << c.window;
    if (!decision) {
      EXPECT_EQ(decision.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(RemoteUrlPattern, OriginPatternCoversEveryPageOfTheOrigin) {
  struct Case {
    const char* pattern;
    const char* page;
    bool matches;
  };
  const Case cases[] = {
      {"https://example.com:8443", "https://example.com:8443/", true},
      {"https://example.com:8443", "https://example.com:8443/a/b/c.html", true},
      {"https://example.com:8443", "https://example.com:8443/?q=1&r=2", true},
      {"https://example.com:8443", "https://example.com:8443/x#frag", true},
      {"https://example.com:8443", "https://user:pw@example.com:8443/", true},
      {"https://example.com:8443/", "https://EXAMPLE.com:8443/deep/path", true},
      {"https://example.com:8443/*", "https://example.com:8443/deep/path?x#y", true},
      {"https://example.com:8443", "https://example.com/", false},
      {"https://example.com:8443", "https://example.com:8444/", false},
      {"https://example.com:8443", "http://example.com:8443/", false},
      {"https://example.com:8443", "wss://example.com:8443/", false},
      {"https://example.com:8443", "https://other.com:8443/", false},
      {"https://example.com:8443", "https://sub.example.com:8443/", false},
      {"https://example.com:8443", "https://example.com.evil:8443/", false},
      {"https://example.com", "https://example.com:443/", true},
      {"https://example.com:443", "https://example.com/", true},
      {"http://example.com", "http://example.com:80/x", true},
      {"http://example.com", "http://example.com:8080/x", false},
      {"http://[::1]:3000", "http://[0:0::1]:3000/app", true},
      {"http://127.0.0.1", "http://127.1/", true},
      {"https://example.com/app/*", "https://example.com/app/mail", true},
      {"https://example.com/app/*", "https://example.com/apps", false},
      {"https://example.com/app/*/edit", "https://example.com/app/7/edit", true},
      {"https://example.com/app/*/edit", "https://example.com/app/7/view", false},
      {"https://example.com/page", "https://example.com/page?x=1", true},
      {"https://example.com/page", "https://example.com/page/2", false},
      {"https://example.com/?only=this", "https://example.com/any?only=this", true},
      {"https://example.com/?only=this", "https://example.com/any?only=that", false},
      {"https://example.com/#top", "https://example.com/#top", true},
      {"https://example.com/#top", "https://example.com/#bottom", false},
  };
  for (const auto& c : cases) {
    auto pattern = parse_remote_url_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    auto page = url_parts(c.page);
    ASSERT_TRUE(page) << c.page << ": " << page.error();
    EXPECT_EQ(pattern_matches(*pattern, *page), c.matches) << c.pattern << " vs " << c.page;
  }
}

TEST(ParsePermissionSet, ReadsTheDocumentShape) {
  auto set = parse_permission_set(
      R"({"identifier":"remote-server","windows":["main"],"webviews":["v"],)"
      R"("remote":{"urls":["https://a.example"]},"permissions":["allow-notify","core:event:allow-listen"]})");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->identifier, "remote-server");
  EXPECT_EQ(set->windows, std::vector<std::string>{"main"});
  EXPECT_EQ(set->webviews, std::vector<std::string>{"v"});
  EXPECT_EQ(set->remote_urls, std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(set->permissions,
            (std::vector<std::string>{"allow-notify", "core:event:allow-listen"}));

  auto local = parse_permission_set(R"({"identifier":"x","permissions":[]})");
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(local->windows.empty());
  EXPECT_TRUE(local->remote_urls.empty());
}

TEST(ParsePermissionSet, RefusesOtherShapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "permission set is not valid JSON"},
      {R"({"identifier":"x","permissions":[]} trailing)", "permission set is not valid JSON"},
      {"[]", "permission set must be a JSON object"},
      {R"({"permissions":[]})", "permission set lacks the key `identifier`"},
      {R"({"identifier":"x"})", "permission set lacks the key `permissions`"},
      {R"({"identifier":"","permissions":[]})",
       "permission set key `identifier` must be a non-empty text"},
      {R"({"identifier":7,"permissions":[]})",
       "permission set key `identifier` must be a non-empty text"},
      {R"({"identifier":"x","permissions":"allow-notify"})",
       "permission set key `permissions` must be a list of texts"},
      {R"({"identifier":"x","permissions":[1]})",
       "permission set key `permissions` must be a list of texts"},
      {R"({"identifier":"x","permissions":[],"windows":"main"})",
       "permission set key `windows` must be a list of texts"},
      {R"({"identifier":"x","permissions":[],"remote":["https://a.example"]})",
       "permission set key `remote` must be an object with the one key `urls`"},
      {R"({"identifier":"x","permissions":[],"remote":{"urls":["https://a"],"x":1}})",
       "permission set key `remote` must be an object with the one key `urls`"},
      {R"({"identifier":"x","permissions":[],"remote":{"urls":[]}})",
       "permission set key `remote.urls` must name at least one URL"},
      {R"({"identifier":"x","permissions":[],"remote":{"urls":[null]}})",
       "permission set key `remote.urls` must be a list of texts"},
      {R"({"identifier":"x","permissions":[],"platforms":["linux"]})",
       "permission set has unknown key `platforms`"},
      // Of several faults, the first in the text is named.
      {R"({"windows":"main","identifier":7,"permissions":[]})",
       "permission set key `windows` must be a list of texts"},
  };
  for (auto [text, error] : cases) {
    auto set = parse_permission_set(text);
    ASSERT_FALSE(set) << text;
    EXPECT_EQ(set.error(), error) << text;
  }
}

TEST(LivePermissions, AddsRunTimeSetsBesideTheCompiledTable) {
  auto manifests = test_manifests();
  auto compiled =
      resolve_permission_set({"local", {"main"}, {}, {}, {"allow-sync-now"}}, manifests);
  ASSERT_TRUE(compiled);
  LivePermissions live(manifests, *compiled);
  CommandCall remote_notify{"notify", "main", "main", false, "https://a.example/inbox"};
  CommandCall local_sync{"sync_now", "main", "main", true, ""};
  EXPECT_FALSE(live.decide(remote_notify));
  EXPECT_TRUE(live.decide(local_sync));

  auto failed = live.add_permission_set(
      R"({"identifier":"r","windows":["main"],"remote":{"urls":["https://a.example"]},)"
      R"("permissions":["allow-notify","allow-nothing"]})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "permission allow-nothing not found");
  EXPECT_FALSE(live.decide(remote_notify)) << "a failed set adds nothing";

  ASSERT_TRUE(live.add_permission_set(
      R"({"identifier":"r","windows":["main"],"remote":{"urls":["https://a.example"]},)"
      R"("permissions":["allow-notify","deny-sync-now"]})"));
  EXPECT_TRUE(live.decide(remote_notify));
  EXPECT_TRUE(live.decide(local_sync)) << "the remote deny covers remote pages only";
  CommandCall remote_sync{"sync_now", "main", "main", false, "https://a.example/"};
  EXPECT_FALSE(live.decide(remote_sync));
}

TEST(LivePermissions, ChecksCallsWhileASetIsAdded) {
  auto manifests = test_manifests();
  LivePermissions live(manifests, ResolvedAcl{});
  CommandCall call{"notify", "main", "main", false, "https://a.example/"};
  std::vector<std::thread> checkers;
  for (int i = 0; i < 4; ++i)
    checkers.emplace_back([&] {
      for (int n = 0; n < 200; ++n)
        (void)live.decide(call);
    });
  auto added = live.add_permission_set(
      R"({"identifier":"r","windows":["main"],"remote":{"urls":["https://a.example"]},)"
      R"("permissions":["allow-notify"]})");
  for (auto& checker : checkers)
    checker.join();
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(live.decide(call));
}

}  // namespace
}  // namespace vantu::shell
