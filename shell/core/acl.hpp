#pragma once

// Who may call which command: permission manifests, permission sets resolved into grants, and the
// check that every page call passes before it reaches a handler.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantu::shell {

// The manifest of the program's own commands. Its commands are called by their plain names, and a
// permission reference without a manifest prefix names one of its permissions.
inline constexpr std::string_view app_manifest_name = "__app-acl__";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names of the manifest's module
  std::vector<std::string> deny;
  bool operator==(const Permission&) const = default;
};

// A set member without ":" names a permission or set of the same manifest; with ":" it reads
// "<manifest>:<identifier>". The identifier "default" names the default set.
struct PermissionManifest {
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, std::vector<std::string>, std::less<>> sets;
  std::optional<std::vector<std::string>> default_set;
};

using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

// "allow-<command>" and "deny-<command>" for every command, each "_" written as "-".
std::map<std::string, Permission, std::less<>> command_permissions(
    std::span<const std::string_view> commands);

// The name a page calls a command by: plain for the program's manifest, otherwise
// "plugin:<module>|<command>", where the module of manifest "core:event" is "event".
std::string command_key(std::string_view manifest, std::string_view command);

// The manifests of the shell's own modules: core:event, core:app, core and notification.
PermissionManifests shell_module_manifests();

// A remote page URL pattern. Scheme, host and port must equal the page's (the URL parser drops a
// scheme's default port); an empty or "/" path, an empty query and an empty fragment match
// anything; "*" in the path matches any run of characters, "/" included.
struct RemoteUrlPattern {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;
  std::string fragment;
  bool operator==(const RemoteUrlPattern&) const = default;
};

// The parts of a page URL that a pattern compares.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

// Parses an absolute URL (URL Standard) into the compared parts.
std::expected<UrlParts, std::string> url_parts(std::string_view url);
std::expected<RemoteUrlPattern, std::string> parse_remote_url_pattern(std::string_view text);
bool pattern_matches(const RemoteUrlPattern& pattern, const UrlParts& page);

struct LocalOrigin {
  bool operator==(const LocalOrigin&) const = default;
};

// One way a command may be called: from where, in which windows or web views (whole labels).
struct CommandGrant {
  std::variant<LocalOrigin, RemoteUrlPattern> origin;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool operator==(const CommandGrant&) const = default;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedAcl {
  GrantMap allowed;
  GrantMap denied;
};

// A permission set: for the local pages when remote_urls is empty, otherwise for pages matching
// one of those URL patterns.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// Reads {"identifier": text, "windows": [labels], "webviews": [labels],
// "remote": {"urls": [patterns]}, "permissions": [references]}; identifier and permissions are
// required, the rest optional, and any other key is refused.
std::expected<PermissionSet, std::string> parse_permission_set(std::string_view json_text);

// Expands every reference (sets recursively) into command keys and gives each key the set's
// grants; equal grants of one key are kept once.
std::expected<ResolvedAcl, std::string> resolve_permission_set(
    const PermissionSet& set, const PermissionManifests& manifests);

// Adds the grants of `from` to `into`, skipping grants a key already has.
void merge_acl(ResolvedAcl& into, const ResolvedAcl& from);

struct CommandCall {
  std::string_view command;   // the command key
  std::string_view window;    // label of the window hosting the page
  std::string_view webview;   // label of the calling web view
  bool local_page = false;    // served from the embedded page files under the local origin
  std::string_view page_url;  // the calling document's origin
};

// Denied grants first, then allowed ones; refuses with "Command {} not allowed by ACL".
std::expected<void, std::string> decide(const ResolvedAcl& acl, const CommandCall& call);

// The shell's live permission state: the compiled-in table plus the sets added at run time.
// Safe to use from several threads: sets are added on the main thread while calls are checked.
class LivePermissions {
 public:
  LivePermissions(PermissionManifests manifests, ResolvedAcl compiled);

  // Parses a permission set document, resolves it and adds its grants.
  std::expected<void, std::string> add_permission_set(std::string_view json_text);
  std::expected<void, std::string> decide(const CommandCall& call) const;

 private:
  const PermissionManifests manifests_;
  const ResolvedAcl compiled_;
  mutable std::mutex mutex_;
  ResolvedAcl added_;
};

}  // namespace vantu::shell
