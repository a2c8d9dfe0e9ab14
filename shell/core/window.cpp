#include "shell/core/window.hpp"

#include <fmt/format.h>

#include "shell/core/app_core.hpp"

namespace vantu::shell {
namespace {

// Runs op with the live native window on the event loop, or fails when the window is gone.
template <class Result, class Op>
std::expected<Result, std::string> on_native(const std::shared_ptr<WindowRecord>& record, Op op) {
  auto core = record->core.lock();
  const auto closed = [&] {
    return std::unexpected(fmt::format("window {} is closed", record->label));
  };
  if (!core) return closed();
  std::expected<Result, std::string> result = closed();
  core->run_on_main_wait([&] {
    if (record->native) result = op(*core, *record->native);
  });
  return result;
}

}  // namespace

Window::Window(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {}

const std::string& Window::label() const {
  return record_->label;
}

std::expected<void, std::string> Window::show() const {
  return on_native<void>(record_, [](AppCore&, WindowBackend& native) { return native.show(); });
}

std::expected<void, std::string> Window::hide() const {
  return on_native<void>(record_, [](AppCore&, WindowBackend& native) { return native.hide(); });
}

std::expected<void, std::string> Window::unminimize() const {
  return on_native<void>(record_,
                         [](AppCore&, WindowBackend& native) { return native.unminimize(); });
}

std::expected<void, std::string> Window::set_focus() const {
  return on_native<void>(record_,
                         [](AppCore&, WindowBackend& native) { return native.set_focus(); });
}

std::expected<void, std::string> Window::close() const {
  const std::string label = record_->label;
  return on_native<void>(record_, [&](AppCore& core, WindowBackend&) {
    core.close_requested(label);
    return std::expected<void, std::string>();
  });
}

std::expected<bool, std::string> Window::is_visible() const {
  return on_native<bool>(record_, [](AppCore&, WindowBackend& native) {
    return std::expected<bool, std::string>(native.is_visible());
  });
}

std::expected<std::string, std::string> Window::url() const {
  return on_native<std::string>(record_, [](AppCore&, WindowBackend& native) {
    return std::expected<std::string, std::string>(native.url());
  });
}

std::expected<void, std::string> Window::set_badge_count(std::uint32_t count) const {
  return on_native<void>(record_, [count](AppCore& core, WindowBackend&) {
    return core.backend->set_launcher_badge(count);
  });
}

WindowBackend* Window::backend_window() const {
  return record_->native.get();
}

}  // namespace vantu::shell
