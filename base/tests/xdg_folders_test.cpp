#include "base/xdg_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantu::base {
namespace {

using Value = std::optional<std::string_view>;

std::string shown(Value value) {
  return value ? "\"" + std::string(*value) + "\"" : "unset";
}

TEST(XdgFolders, AnUnsetEmptyOrRelativeVariableFallsBackUnderAnAbsoluteHome) {
  struct Case {
    Value variable;
    Value home;
    std::optional<std::string_view> config;  // none: an error
    std::optional<std::string_view> data;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg", "/cfg"},
      {"/cfg", std::nullopt, "/cfg", "/cfg"},
      {std::nullopt, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"relative/cfg", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"relative/cfg", "relative/home", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("variable " + shown(c.variable) + ", HOME " + shown(c.home));
    const FolderResult config = xdg_config_home(c.variable, c.home);
    const FolderResult data = xdg_data_home(c.variable, c.home);
    if (c.config) {
      ASSERT_TRUE(config) << config.error();
      EXPECT_EQ(*config, std::filesystem::path(*c.config));
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(*data, std::filesystem::path(*c.data));
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), "neither XDG_CONFIG_HOME nor HOME is set");
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error(), "neither XDG_DATA_HOME nor HOME is set");
    }
  }
}

TEST(XdgFolders, HomeAndTheRuntimeFolderCountOnlyWhenAbsolute) {
  struct Case {
    Value value;
    std::optional<std::string_view> expected;
  };
  for (const Case& c : {Case{"/run/user/1000", "/run/user/1000"}, Case{"", std::nullopt},
                        Case{"run/user", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(shown(c.value));
    const auto runtime = xdg_runtime_dir(c.value);
    const FolderResult home = home_folder(c.value);
    if (c.expected) {
      EXPECT_EQ(runtime, std::filesystem::path(*c.expected));
      ASSERT_TRUE(home) << home.error();
      EXPECT_EQ(*home, std::filesystem::path(*c.expected));
    } else {
      EXPECT_EQ(runtime, std::nullopt);
      ASSERT_FALSE(home);
      EXPECT_EQ(home.error(), "HOME is not set");
    }
  }
}

// Sets the variables for one test and puts back what was there.
class Environment {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? ::setenv(it->first, it->second->c_str(), 1) : ::unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(XdgFolders, ReadTheirVariablesFromTheEnvironment) {
  Environment environment;
  environment.set("HOME", "/home/u");
  environment.set("XDG_CONFIG_HOME", "/cfg");
  environment.set("XDG_DATA_HOME", nullptr);
  environment.set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(home_folder(), std::filesystem::path("/home/u"));
  EXPECT_EQ(xdg_config_home(), std::filesystem::path("/cfg"));
  EXPECT_EQ(xdg_data_home(), std::filesystem::path("/home/u/.local/share"));
  EXPECT_EQ(xdg_runtime_dir(), std::filesystem::path("/run/user/7"));
}

}  // namespace
}  // namespace vantu::base
