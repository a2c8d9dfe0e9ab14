#pragma once

// One running instance per user: a later launch hands its command line to the first and ends.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.hpp"

namespace vantu::shell {

// The second launch's full argument list (the program path first) and working directory.
using SecondInstanceCallback = std::function<void(
    const AppHandle& app, std::vector<std::string> args, std::filesystem::path cwd)>;

// The desktop's side of the guard.
struct InstanceGuard {
  virtual ~InstanceGuard() = default;
  // Claims the instance for `instance_id`. True: this process is the first; from now on every
  // later launch's command line reaches `on_second` on the event loop. False: the command line
  // has been handed to the first instance, which accepted it.
  virtual std::expected<bool, std::string> claim(
      const std::string& instance_id, const std::vector<std::string>& args,
      const std::filesystem::path& cwd,
      std::function<void(std::vector<std::string>, std::filesystem::path)> on_second) = 0;
};

// The first facility: in a second launch it hands the command line over and ends the process
// with exit code 0, before any window.
class SingleInstanceFacility : public Facility {
 public:
  SingleInstanceFacility(std::shared_ptr<InstanceGuard> guard, SecondInstanceCallback on_second);
  std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> init(const AppHandle& app) override;

 private:
  std::shared_ptr<InstanceGuard> guard_;
  SecondInstanceCallback on_second_;
};

}  // namespace vantu::shell
