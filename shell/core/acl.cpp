#include "shell/core/acl.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <set>

namespace vantu::shell {

namespace {

struct CommandKeys {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

struct Reference {
  std::string manifest;
  std::string identifier;
};

Reference split_reference(std::string_view reference, std::string_view context) {
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {std::string(context), std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

std::string qualified(const Reference& ref) {
  if (ref.manifest == app_manifest_name) return ref.identifier;
  return fmt::format("{}:{}", ref.manifest, ref.identifier);
}

std::expected<void, std::string> expand(std::string_view reference, std::string_view context,
                                        const PermissionManifests& manifests,
                                        std::vector<std::string>& visiting, CommandKeys& keys) {
  auto ref = split_reference(reference, context);
  auto name = qualified(ref);
  auto manifest = manifests.find(ref.manifest);
  if (manifest == manifests.end())
    return std::unexpected(fmt::format("permission {} not found", name));

  if (auto permission = manifest->second.permissions.find(ref.identifier);
      permission != manifest->second.permissions.end()) {
    for (const auto& command : permission->second.allow)
      keys.allowed.insert(command_key(ref.manifest, command));
    for (const auto& command : permission->second.deny)
      keys.denied.insert(command_key(ref.manifest, command));
    return {};
  }

  const std::vector<std::string>* members = nullptr;
  if (auto set = manifest->second.sets.find(ref.identifier); set != manifest->second.sets.end())
    members = &set->second;
  else if (ref.identifier == "default" && manifest->second.default_set)
    members = &*manifest->second.default_set;
  if (!members) return std::unexpected(fmt::format("permission {} not found", name));

  if (std::ranges::find(visiting, name) != visiting.end())
    return std::unexpected(fmt::format("permission set {} includes itself", name));
  visiting.push_back(name);
  for (const auto& member : *members) {
    if (auto expanded = expand(member, ref.manifest, manifests, visiting, keys); !expanded)
      return expanded;
  }
  visiting.pop_back();
  return {};
}

void add_grant(GrantMap& map, const std::string& key, const CommandGrant& grant) {
  auto& grants = map[key];
  if (std::ranges::find(grants, grant) == grants.end()) grants.push_back(grant);
}

bool label_listed(const std::vector<std::string>& labels, std::string_view label) {
  return std::ranges::find(labels, label) != labels.end();
}

// The page URL is parsed once per call, and only when a remote grant needs it.
class PageMatcher {
 public:
  explicit PageMatcher(const CommandCall& call) : call_(call) {}

  bool matches(const CommandGrant& grant) {
    if (!label_listed(grant.windows, call_.window) && !label_listed(grant.webviews, call_.webview))
      return false;
    if (std::holds_alternative<LocalOrigin>(grant.origin)) return call_.local_page;
    if (call_.local_page) return false;
    if (!parsed_) parsed_ = url_parts(call_.page_url);
    return *parsed_ && pattern_matches(std::get<RemoteUrlPattern>(grant.origin), **parsed_);
  }

  bool any(const GrantMap& map) {
    auto grants = map.find(call_.command);
    if (grants == map.end()) return false;
    return std::ranges::any_of(grants->second, [&](const auto& grant) { return matches(grant); });
  }

 private:
  const CommandCall& call_;
  std::optional<std::expected<UrlParts, std::string>> parsed_;
};

std::unexpected<std::string> refused(const CommandCall& call) {
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.command));
}

}  // namespace

std::map<std::string, Permission, std::less<>> command_permissions(
    std::span<const std::string_view> commands) {
  std::map<std::string, Permission, std::less<>> permissions;
  for (auto command : commands) {
    std::string dashed(command);
    std::ranges::replace(dashed, '_', '-');
    auto allow = "allow-" + dashed;
    auto deny = "deny-" + dashed;
    permissions[allow] = Permission{allow, {std::string(command)}, {}};
    permissions[deny] = Permission{deny, {}, {std::string(command)}};
  }
  return permissions;
}

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == app_manifest_name) return std::string(command);
  constexpr std::string_view core_prefix = "core:";
  if (manifest.starts_with(core_prefix)) manifest.remove_prefix(core_prefix.size());
  return fmt::format("plugin:{}|{}", manifest, command);
}

std::expected<ResolvedAcl, std::string> resolve_permission_set(
    const PermissionSet& set, const PermissionManifests& manifests) {
  CommandKeys keys;
  for (const auto& reference : set.permissions) {
    std::vector<std::string> visiting;
    if (auto expanded = expand(reference, app_manifest_name, manifests, visiting, keys); !expanded)
      return std::unexpected(expanded.error());
  }

  std::vector<CommandGrant> grants;
  if (set.remote_urls.empty()) grants.push_back({LocalOrigin{}, set.windows, set.webviews});
  for (const auto& url : set.remote_urls) {
    auto pattern = parse_remote_url_pattern(url);
    if (!pattern) return std::unexpected(pattern.error());
    grants.push_back({*pattern, set.windows, set.webviews});
  }

  ResolvedAcl acl;
  for (const auto& grant : grants) {
    for (const auto& key : keys.allowed)
      add_grant(acl.allowed, key, grant);
    for (const auto& key : keys.denied)
      add_grant(acl.denied, key, grant);
  }
  return acl;
}

void merge_acl(ResolvedAcl& into, const ResolvedAcl& from) {
  for (const auto& [key, grants] : from.allowed)
    for (const auto& grant : grants)
      add_grant(into.allowed, key, grant);
  for (const auto& [key, grants] : from.denied)
    for (const auto& grant : grants)
      add_grant(into.denied, key, grant);
}

std::expected<void, std::string> decide(const ResolvedAcl& acl, const CommandCall& call) {
  PageMatcher page(call);
  if (page.any(acl.denied) || !page.any(acl.allowed)) return refused(call);
  return {};
}

LivePermissions::LivePermissions(PermissionManifests manifests, ResolvedAcl compiled)
    : manifests_(std::move(manifests)), compiled_(std::move(compiled)) {}

std::expected<void, std::string> LivePermissions::add_permission_set(std::string_view json_text) {
  auto set = parse_permission_set(json_text);
  if (!set) return std::unexpected(set.error());
  auto resolved = resolve_permission_set(*set, manifests_);
  if (!resolved) return std::unexpected(resolved.error());
  std::lock_guard lock(mutex_);
  merge_acl(added_, *resolved);
  return {};
}

std::expected<void, std::string> LivePermissions::decide(const CommandCall& call) const {
  PageMatcher page(call);
  std::lock_guard lock(mutex_);
  if (page.any(compiled_.denied) || page.any(added_.denied)) return refused(call);
  if (page.any(compiled_.allowed) || page.any(added_.allowed)) return {};
  return refused(call);
}

}  // namespace vantu::shell
