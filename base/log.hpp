#pragma once

// The program's log on the standard error stream: one line a report, whole lines only.

#include <expected>
#include <string>
#include <string_view>

namespace vantu::base {

// Writes "vantu-desktop: {text}" as one line; lines from several threads never mix.
void log_line(std::string_view text);

// For a result no caller waits for: a failure is logged with what was being done
// ("saving the window geometry: …"), so it is never lost without a trace.
template <typename T>
void log_failure(const std::expected<T, std::string>& result, std::string_view doing) {
  if (!result) log_line(std::string(doing) + ": " + result.error());
}

}  // namespace vantu::base
