#include "shell/core/facilities.hpp"

#include <utility>

#include "base/log.hpp"

namespace vantu::shell {

KvStores::KvStores(std::expected<std::filesystem::path, std::string> data_folder)
    : folder_(std::move(data_folder)) {
  if (folder_) registry_ = std::make_shared<KvStoreRegistry>(*folder_);
}

std::expected<std::shared_ptr<KvStore>, std::string> KvStores::open(
    std::string_view file_name) const {
  if (!folder_) return std::unexpected(folder_.error());
  return registry_->open(file_name);
}

std::expected<void, std::string> StoreFacility::init(const AppHandle& app) {
  app.manage(std::make_shared<KvStores>(app_data_folder(app.info().identifier)));
  return {};
}

NotificationFacility::NotificationFacility(std::shared_ptr<NotificationSink> sink)
    : sink_(std::move(sink)) {}

std::expected<void, std::string> NotificationFacility::init(const AppHandle& app) {
  app.manage(sink_);
  return {};
}

StartAtLoginService::StartAtLoginService(std::shared_ptr<StartAtLogin> backend,
                                         std::vector<std::string> arguments)
    : backend_(std::move(backend)), arguments_(std::move(arguments)) {}

std::expected<void, std::string> StartAtLoginService::enable() const {
  return backend_->enable(arguments_);
}

std::expected<void, std::string> StartAtLoginService::disable() const {
  return backend_->disable();
}

std::expected<bool, std::string> StartAtLoginService::is_enabled() const {
  return backend_->is_enabled();
}

StartAtLoginFacility::StartAtLoginFacility(std::shared_ptr<StartAtLogin> backend,
                                           std::vector<std::string> arguments)
    : backend_(std::move(backend)), arguments_(std::move(arguments)) {}

std::expected<void, std::string> StartAtLoginFacility::init(const AppHandle& app) {
  app.manage(std::make_shared<StartAtLoginService>(backend_, arguments_));
  return {};
}

OpenerFacility::OpenerFacility(std::shared_ptr<Opener> opener) : opener_(std::move(opener)) {}

std::expected<void, std::string> OpenerFacility::init(const AppHandle& app) {
  app.manage(opener_);
  return {};
}

WindowGeometryFacility::WindowGeometryFacility(std::string file_name, std::uint32_t flags,
                                               WindowStateFilter filter)
    : file_name_(std::move(file_name)), flags_(flags), filter_(std::move(filter)) {}

std::expected<void, std::string> WindowGeometryFacility::init(const AppHandle& app) {
  // Without a data folder nothing is remembered; the program runs all the same.
  auto folder = app_data_folder(app.info().identifier);
  if (folder) store_ = std::make_unique<WindowGeometryStore>(*folder / file_name_, flags_, filter_);
  return {};
}

void WindowGeometryFacility::on_window_created(const Window& window) {
  if (!store_) return;
  auto restore = store_->restore(window.label());
  auto* native = window.backend_window();
  if (restore && native) native->apply_geometry(*restore);
}

void WindowGeometryFacility::record(const Window& window) {
  auto* native = window.backend_window();
  if (store_ && native) store_->record(window.label(), native->geometry());
}

void WindowGeometryFacility::on_window_event(const Window& window, const WindowEvent& event) {
  // A window that really closes keeps its last geometry for the save at the end.
  if (const auto* close = std::get_if<CloseRequested>(&event); close && !close->prevented)
    record(window);
}

void WindowGeometryFacility::exit(const AppHandle& app) {
  if (!store_) return;
  for (const auto& window : app.windows())
    record(window);
  base::log_failure(store_->save(), "saving the window geometry");
}

}  // namespace vantu::shell
