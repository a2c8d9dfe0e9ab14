#include "shell/fake/fake_facilities.hpp"

#include "shell/fake/fake_backend.hpp"

namespace vantu::shell {
namespace {

std::expected<void, std::string> answer(const std::optional<std::string>& error) {
  if (error) return std::unexpected(*error);
  return {};
}

}  // namespace

std::expected<void, std::string> FakeNotifications::show(std::string_view title,
                                                         std::string_view body) {
  std::lock_guard lock(mutex_);
  shown_.push_back({std::string(title), std::string(body)});
  return answer(error_);
}

void FakeNotifications::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<ShownNotification> FakeNotifications::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::expected<void, std::string> FakeStartAtLogin::enable(std::span<const std::string> arguments) {
  std::lock_guard lock(mutex_);
  if (change_error_) return std::unexpected(*change_error_);
  enabled_ = true;
  arguments_.assign(arguments.begin(), arguments.end());
  return {};
}

std::expected<void, std::string> FakeStartAtLogin::disable() {
  std::lock_guard lock(mutex_);
  if (change_error_) return std::unexpected(*change_error_);
  enabled_ = false;
  return {};
}

std::expected<bool, std::string> FakeStartAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  if (read_error_) return std::unexpected(*read_error_);
  return enabled_;
}

void FakeStartAtLogin::fail_changes_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  change_error_ = std::move(error);
}

void FakeStartAtLogin::fail_reads_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

std::vector<std::string> FakeStartAtLogin::arguments() const {
  std::lock_guard lock(mutex_);
  return arguments_;
}

std::expected<void, std::string> FakeOpener::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  urls_.emplace_back(url);
  return answer(error_);
}

std::expected<void, std::string> FakeOpener::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(path);
  return answer(error_);
}

void FakeOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> FakeOpener::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

std::vector<std::filesystem::path> FakeOpener::opened_paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

std::expected<void, std::string> FakeLauncherBadge::set_count(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  counts_.push_back(count);
  return answer(error_);
}

void FakeLauncherBadge::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::uint32_t> FakeLauncherBadge::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::expected<void, std::string> FakeUrlSchemeRegistrar::register_url_scheme(
    std::string_view scheme) {
  std::lock_guard lock(mutex_);
  schemes_.emplace_back(scheme);
  return answer(error_);
}

void FakeUrlSchemeRegistrar::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> FakeUrlSchemeRegistrar::schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::expected<bool, std::string> FakeInstanceGuard::claim(
    const std::string&, const std::vector<std::string>& args, const std::filesystem::path&,
    std::function<void(std::vector<std::string>, std::filesystem::path)> on_second) {
  std::lock_guard lock(mutex_);
  if (second_) {
    handed_over_.push_back(args);
    return false;
  }
  on_second_ = std::move(on_second);
  return true;
}

void FakeInstanceGuard::act_as_second(bool second) {
  std::lock_guard lock(mutex_);
  second_ = second;
}

void FakeInstanceGuard::launch_again(std::vector<std::string> args, std::filesystem::path cwd) {
  std::function<void(std::vector<std::string>, std::filesystem::path)> receiver;
  {
    std::lock_guard lock(mutex_);
    receiver = on_second_;
  }
  if (receiver) receiver(std::move(args), std::move(cwd));
}

std::vector<std::vector<std::string>> FakeInstanceGuard::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

FakePlatform::FakePlatform() : backend(std::make_shared<FakeBackend>()) {}

Platform FakePlatform::platform() const {
  return Platform{.backend = backend,
                  .instance_guard = instance_guard,
                  .url_schemes = url_schemes,
                  .notifications = notifications,
                  .start_at_login = start_at_login,
                  .opener = opener};
}

}  // namespace vantu::shell
