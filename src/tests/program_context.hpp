#pragma once

// The shell tests' application context with the program's own permission data, for tests of
// src/ on the fake backend.

#include <gtest/gtest.h>

#include <utility>

#include "config/permissions.hpp"
#include "shell/tests/fake_app.hpp"

namespace vantu::app::testing {

inline shell::AppContext program_test_context() {
  shell::AppContext context = shell::testing::test_context();
  context.manifests = config::permission_manifests();
  auto acl = config::compiled_acl();
  EXPECT_TRUE(acl.has_value());
  if (acl) context.acl = std::move(*acl);
  return context;
}

}  // namespace vantu::app::testing
