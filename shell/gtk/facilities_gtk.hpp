#pragma once

// The desktop facilities on the Linux desktop: freedesktop notifications, the GIO opener and
// the Unity launcher badge.

#include <memory>
#include <string>

#include "shell/core/launcher_badge.hpp"
#include "shell/core/notifications.hpp"
#include "shell/core/opener.hpp"

namespace vantu::shell {

// Notifications through libnotify, shown from a thread of their own; `app_name` is the sender's
// name the notification daemon shows.
std::unique_ptr<NotificationSink> make_libnotify_sink(std::string app_name);

// The desktop's default handlers, as GIO finds them.
std::unique_ptr<Opener> make_gio_opener();

// The count on the launcher entry "<app id>.desktop", sent on the session bus; used on one
// thread (the event loop).
std::unique_ptr<LauncherBadge> make_unity_launcher_badge(std::string app_id);

}  // namespace vantu::shell
