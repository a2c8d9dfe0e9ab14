#pragma once

// Desktop notifications.

#include <expected>
#include <string>
#include <string_view>

namespace vantu::shell {

struct NotificationSink {
  virtual ~NotificationSink() = default;
  // Starts showing one notification; an empty body shows it without body. The display itself
  // goes on in the background; an error text says that it could not be started.
  virtual std::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

}  // namespace vantu::shell
