#pragma once

// An application on the fake backend with the program's real permission data.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>

#include "config/permissions.hpp"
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

inline AppContext test_context() {
  AppContext context;
  context.info = AppInfo{"Vantu Desktop", "0.1.0", "org.example.vantu"};
  context.manifests = config::permission_manifests();
  auto acl = config::compiled_acl();
  EXPECT_TRUE(acl.has_value());
  if (acl) context.acl = std::move(*acl);
  return context;
}

struct FakeApp {
  std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
  std::optional<App> app;

  AppHandle handle() const { return app->handle(); }

  void build(AppBuilder builder) {
    auto built = builder.build(test_context(), fake);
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
