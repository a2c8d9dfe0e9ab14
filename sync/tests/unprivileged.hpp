#pragma once

// Runs a test's subject without root's right to read, write and search any folder.

#include <filesystem>
#include <functional>

namespace vantu::sync::testing {

// Runs `body` as an ordinary user. As root it runs in a child process switched to the user
// "nobody", after `folder` and everything below it are handed to that user (their modes stay as
// they are, so the owner's bits now apply to it); the child's failed assertions are reported as
// failures of the calling test. Otherwise `body` runs in this process.
void run_unprivileged(const std::filesystem::path& folder, const std::function<void()>& body);

}  // namespace vantu::sync::testing
