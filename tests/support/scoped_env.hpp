#pragma once

// Environment variables changed for one test and put back when it ends, so that no test sees
// another's settings.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantu::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Puts every variable back as it was before its first change, the last changed first.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      apply(it->first, it->second ? it->second->c_str() : nullptr);
  }

  // Sets `name` to `value`; a null `value` unsets it.
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const char* value) {
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vantu::testing
