#pragma once

// Recording stand-ins for the desktop facilities. Each call is recorded; a failure text set
// beforehand is answered instead of success, and the call is still recorded.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/autostart.hpp"
#include "shell/core/launcher_badge.hpp"
#include "shell/core/notifications.hpp"
#include "shell/core/opener.hpp"
#include "shell/core/platform.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/core/url_scheme_registration.hpp"

namespace vantu::shell {

class FakeBackend;

struct ShownNotification {
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};

class FakeNotifications : public NotificationSink {
 public:
  std::expected<void, std::string> show(std::string_view title, std::string_view body) override;
  void fail_with(std::optional<std::string> error);
  std::vector<ShownNotification> shown() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<ShownNotification> shown_;
};

// Enabled after a successful enable, until a successful disable.
class FakeStartAtLogin : public StartAtLogin {
 public:
  std::expected<void, std::string> enable(std::span<const std::string> arguments) override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;
  void fail_changes_with(std::optional<std::string> error);
  void fail_reads_with(std::optional<std::string> error);
  // The arguments of the last successful enable.
  std::vector<std::string> arguments() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> change_error_;
  std::optional<std::string> read_error_;
  bool enabled_ = false;
  std::vector<std::string> arguments_;
};

class FakeOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  void fail_with(std::optional<std::string> error);
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_paths() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> urls_;
  std::vector<std::filesystem::path> paths_;
};

class FakeLauncherBadge : public LauncherBadge {
 public:
  std::expected<void, std::string> set_count(std::uint32_t count) override;
  void fail_with(std::optional<std::string> error);
  std::vector<std::uint32_t> counts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::uint32_t> counts_;
};

class FakeUrlSchemeRegistrar : public UrlSchemeRegistrar {
 public:
  std::expected<void, std::string> register_url_scheme(std::string_view scheme) override;
  void fail_with(std::optional<std::string> error);
  std::vector<std::string> schemes() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> schemes_;
};

// Claims succeed until told that another instance runs; then each claim records the hand-over
// and answers false.
class FakeInstanceGuard : public InstanceGuard {
 public:
  std::expected<bool, std::string> claim(
      const std::string& instance_id, const std::vector<std::string>& args,
      const std::filesystem::path& cwd,
      std::function<void(std::vector<std::string>, std::filesystem::path)> on_second) override;
  void act_as_second(bool second);
  // A later launch as the first instance receives it (on the calling thread).
  void launch_again(std::vector<std::string> args, std::filesystem::path cwd);
  std::vector<std::vector<std::string>> handed_over() const;

 private:
  mutable std::mutex mutex_;
  bool second_ = false;
  std::function<void(std::vector<std::string>, std::filesystem::path)> on_second_;
  std::vector<std::vector<std::string>> handed_over_;
};

// A platform of fakes on a fresh fake backend; the typed members stay reachable for tests.
struct FakePlatform {
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<FakeInstanceGuard> instance_guard = std::make_shared<FakeInstanceGuard>();
  std::shared_ptr<FakeUrlSchemeRegistrar> url_schemes = std::make_shared<FakeUrlSchemeRegistrar>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakeStartAtLogin> start_at_login = std::make_shared<FakeStartAtLogin>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();

  FakePlatform();
  Platform platform() const;
};

}  // namespace vantu::shell
