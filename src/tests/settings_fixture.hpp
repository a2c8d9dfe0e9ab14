#pragma once

// An application on the fake backend with the settings store, its data folder in a temporary
// XDG_CONFIG_HOME of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "shell/core/facilities.hpp"
#include "shell/tests/fake_app.hpp"
#include "src/settings.hpp"
#include "src/tests/program_context.hpp"
#include "sync/file_io.hpp"
#include "sync/json_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::app {

inline void PrintTo(const Settings& settings, std::ostream* out) {
  *out << to_json_value(settings).dump();
}

}  // namespace vantu::app

namespace vantu::app::testing {

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", config_home_.c_str()); }
  void TearDown() override { app_.app.reset(); }

  // A new application, so the store reads the file afresh.
  void build() {
    app_.app.reset();
    app_.fake = std::make_shared<shell::FakeBackend>();
    app_.build(shell::AppBuilder().facility(std::make_shared<shell::StoreFacility>()));
  }

  const std::filesystem::path& config_home() const { return config_home_; }
  std::filesystem::path file() const {
    return config_home_ / "org.example.vantu" / "settings.json";
  }

  void write_stored(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(sync::write_file_atomic(file(), text).has_value());
  }
  std::string stored_text() {
    auto text = sync::read_file(file());
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
  }
  shell::Json read_stored() {
    auto value = sync::parse_json_strict(stored_text());
    EXPECT_TRUE(value.has_value()) << value.error();
    return value.value_or(shell::Json());
  }

  shell::testing::FakeApp app_{.context = program_test_context()};

 private:
  const vantu::testing::TempFolder temp_{"vantu-settings"};
  const std::filesystem::path config_home_ = temp_.path();
  vantu::testing::ScopedEnv env_;
};

}  // namespace vantu::app::testing
