#pragma once

// The desktop facilities a program registers with the application builder. Each hands its
// service to the program as application state when the application is built.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/autostart.hpp"
#include "shell/core/kv_store.hpp"
#include "shell/core/notifications.hpp"
#include "shell/core/opener.hpp"
#include "shell/core/window_geometry.hpp"

namespace vantu::shell {

// The key-value stores of the application's data folder; registered as state by StoreFacility.
class KvStores {
 public:
  explicit KvStores(std::expected<std::filesystem::path, std::string> data_folder);
  // The store of `file_name` in the data folder, the same one at every opening; fails only when
  // the data folder cannot be resolved.
  std::expected<std::shared_ptr<KvStore>, std::string> open(std::string_view file_name) const;

 private:
  std::expected<std::filesystem::path, std::string> folder_;
  std::shared_ptr<KvStoreRegistry> registry_;
};

class StoreFacility : public Facility {
 public:
  std::string_view name() const override { return "store"; }
  std::expected<void, std::string> init(const AppHandle& app) override;
};

// Registers the sink as NotificationSink state.
class NotificationFacility : public Facility {
 public:
  explicit NotificationFacility(std::shared_ptr<NotificationSink> sink);
  std::string_view name() const override { return "notification"; }
  std::expected<void, std::string> init(const AppHandle& app) override;

 private:
  std::shared_ptr<NotificationSink> sink_;
};

// Start at login with the program's launch arguments; registered as state.
class StartAtLoginService {
 public:
  StartAtLoginService(std::shared_ptr<StartAtLogin> backend, std::vector<std::string> arguments);
  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  std::expected<bool, std::string> is_enabled() const;

 private:
  std::shared_ptr<StartAtLogin> backend_;
  std::vector<std::string> arguments_;
};

class StartAtLoginFacility : public Facility {
 public:
  StartAtLoginFacility(std::shared_ptr<StartAtLogin> backend, std::vector<std::string> arguments);
  std::string_view name() const override { return "autostart"; }
  std::expected<void, std::string> init(const AppHandle& app) override;

 private:
  std::shared_ptr<StartAtLogin> backend_;
  std::vector<std::string> arguments_;
};

// Registers the opener as Opener state.
class OpenerFacility : public Facility {
 public:
  explicit OpenerFacility(std::shared_ptr<Opener> opener);
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> init(const AppHandle& app) override;

 private:
  std::shared_ptr<Opener> opener_;
};

// Restores the saved geometry of each tracked window when it is built and saves the geometry of
// the tracked windows when the application ends, in `file_name` of the data folder.
class WindowGeometryFacility : public Facility {
 public:
  WindowGeometryFacility(std::string file_name, std::uint32_t flags, WindowStateFilter filter);
  std::string_view name() const override { return "window-state"; }
  std::expected<void, std::string> init(const AppHandle& app) override;
  void exit(const AppHandle& app) override;
  void on_window_created(const Window& window) override;
  void on_window_event(const Window& window, const WindowEvent& event) override;

 private:
  void record(const Window& window);

  const std::string file_name_;
  const std::uint32_t flags_;
  const WindowStateFilter filter_;
  std::unique_ptr<WindowGeometryStore> store_;
};

}  // namespace vantu::shell
