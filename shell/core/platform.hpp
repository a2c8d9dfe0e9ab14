#pragma once

// The desktop a program runs on: the backend and the services behind the desktop facilities.
// The product's comes from the GTK backend, the tests' from the fake one.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/core/app_context.hpp"
#include "shell/core/autostart.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/notifications.hpp"
#include "shell/core/opener.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/core/url_scheme_registration.hpp"

namespace vantu::shell {

struct Platform {
  std::shared_ptr<Backend> backend;
  std::shared_ptr<InstanceGuard> instance_guard;
  std::shared_ptr<UrlSchemeRegistrar> url_schemes;
  std::shared_ptr<NotificationSink> notifications;
  std::shared_ptr<StartAtLogin> start_at_login;
  std::shared_ptr<Opener> opener;
};

// Made once the application context is known (its identity names the desktop entries, stores
// and bus names).
using PlatformFactory = std::function<std::expected<Platform, std::string>(const AppContext&)>;

}  // namespace vantu::shell
