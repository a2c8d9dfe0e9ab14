#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/core/page_scripts.hpp"

namespace vantu::config {
namespace {

TEST(AppContext, CarriesTheSevenGlobalScriptsTheCoreOneFirst) {
  const shell::AppContext context = build_app_context({});
  ASSERT_EQ(context.global_scripts.size(), 7u);
  EXPECT_EQ(context.global_scripts, shell::global_scripts());
  EXPECT_NE(context.global_scripts[0].find("Object.defineProperty(window, '__SHELL__'"),
            std::string::npos);
  // Each module script adds its member only to a `__SHELL__` that the core script made.
  for (std::size_t i = 1; i < context.global_scripts.size(); ++i)
    EXPECT_EQ(context.global_scripts[i].find("(() => {\n  const shell = window.__SHELL__;\n"
                                             "  if (!shell || shell."),
              0u)
        << i;
  EXPECT_EQ(
      std::set<std::string>(context.global_scripts.begin(), context.global_scripts.end()).size(),
      7u);
}

}  // namespace
}  // namespace vantu::config
