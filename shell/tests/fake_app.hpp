#pragma once

// An application on the fake backend with a test identity and a permission set of its own,
// shaped like a program's: a few commands for the local pages of "main" and "settings".

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>

#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/fake/fake_backend.hpp"

namespace vantu::shell {

inline void PrintTo(const InvokeResponse& response, std::ostream* out) {
  *out << (response.ok ? "resolved " : "rejected ") << response.value.dump();
}

inline void PrintTo(const EventDelivery& delivery, std::ostream* out) {
  *out << delivery.event << " " << delivery.payload.dump() << " to " << delivery.listeners.size()
       << " listeners";
}

}  // namespace vantu::shell

namespace vantu::shell::testing {

// The test program's own commands, in byte order.
inline constexpr std::array<std::string_view, 7> test_commands{
    "desktop_ping", "desktop_ready", "get_settings", "notify",
    "probe_server", "set_badge",     "sync_now",
};

// The local pages of "main" and "settings" may call every test command, core:default and
// notification:default.
inline AppContext test_context() {
  AppContext context;
  context.info = AppInfo{"Vantu Desktop", "0.1.0", "org.example.vantu"};
  context.manifests = shell_module_manifests();
  auto& app_permissions = context.manifests[std::string(app_manifest_name)].permissions;
  app_permissions = command_permissions(test_commands);
  PermissionSet local{.identifier = "local-pages", .windows = {"main", "settings"}};
  for (const auto& [id, permission] : app_permissions)
    if (!permission.allow.empty()) local.permissions.push_back(id);
  local.permissions.push_back("core:default");
  local.permissions.push_back("notification:default");
  auto acl = resolve_permission_set(local, context.manifests);
  EXPECT_TRUE(acl.has_value());
  if (acl) context.acl = std::move(*acl);
  return context;
}

struct FakeApp {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  std::optional<App> app;
  AppContext context = test_context();  // what build hands to the application

  AppHandle handle() const { return app->handle(); }

  void build(AppBuilder builder) {
    auto built = builder.build(context, fake);
    ASSERT_TRUE(built.has_value()) << built.error();
    app.emplace(std::move(*built));
  }

  // The local page of a window, as the settings window shows it.
  FakePageCall local_call(std::string window, std::string command, Json args = Json::object()) {
    return FakePageCall{.window = std::move(window),
                        .page_url = std::string(fake_local_origin) + "index.html",
                        .local_page = true,
                        .command = std::move(command),
                        .args = std::move(args)};
  }
};

inline WindowOptions window_options(std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  return options;
}

}  // namespace vantu::shell::testing
