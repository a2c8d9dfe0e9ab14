#pragma once

// Waiting in a test for what the GLib main loop brings about.

#include <glib.h>

#include <chrono>
#include <functional>

namespace vantu::shell::testing {

// A bound for one step that a loaded 2-core machine under the sanitizers still meets, a web
// process's start included; a passing step ends as soon as its condition holds.
inline constexpr std::chrono::seconds step_deadline{60};

// Runs the GLib loop until `done` or the time is up; false on time-out.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = step_deadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

}  // namespace vantu::shell::testing
