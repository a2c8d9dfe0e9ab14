#include "shell/core/single_instance.hpp"

#include <utility>

namespace vantu::shell {

SingleInstanceFacility::SingleInstanceFacility(std::shared_ptr<InstanceGuard> guard,
                                               SecondInstanceCallback on_second)
    : guard_(std::move(guard)), on_second_(std::move(on_second)) {}

std::expected<void, std::string> SingleInstanceFacility::init(const AppHandle& app) {
  std::weak_ptr<AppCore> weak = app.core();
  auto first = guard_->claim(
      app.info().identifier, app.command_line(), app.working_directory(),
      [weak, on_second = on_second_](std::vector<std::string> args, std::filesystem::path cwd) {
        auto core = weak.lock();
        if (core && on_second) on_second(AppHandle(core), std::move(args), std::move(cwd));
      });
  if (!first) return std::unexpected(first.error());
  if (!*first) end_process(0);
  return {};
}

}  // namespace vantu::shell
