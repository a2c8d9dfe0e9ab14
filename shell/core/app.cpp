#include "shell/core/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "shell/core/app_core.hpp"
#include "shell/core/fatal.hpp"

namespace vantu::shell {
namespace {

std::size_t async_thread_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

AppCore::AppCore(AppContext context_in, std::shared_ptr<Backend> backend_in,
                 std::shared_ptr<StateRegistry> states_in)
    : context(std::move(context_in)),
      backend(std::move(backend_in)),
      states(std::move(states_in)),
      permissions(context.manifests, context.acl),
      pool(async_thread_count()) {}

void AppCore::run_setup() {
  if (!setup) return;
  const SetupHook hook = std::exchange(setup, nullptr);
  auto done = hook(handle());
  if (!done) {
    fatal(
        fmt::format("Failed to setup app: error encountered during setup hook: {}", done.error()));
  }
}

void AppCore::run_exit_steps() {
  if (exit_steps_done) return;
  exit_steps_done = true;
  const AppHandle app = handle();
  for (const auto& facility : facilities)
    facility->exit(app);
}

void AppCore::run_on_main_wait(const std::function<void()>& fn) {
  if (backend->is_main_thread()) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  backend->post([&] {
    fn();
    std::lock_guard lock(mutex);
    done = true;
    done_signal.notify_one();
  });
  std::unique_lock lock(mutex);
  done_signal.wait(lock, [&] { return done; });
}

void AppCore::teardown() {
  for (const auto& record : window_list()) {
    if (record->native) record->native->destroy();
    record->native.reset();
    record->options = WindowOptions{.label = record->label};
  }
  {
    std::lock_guard lock(windows_mutex_);
    windows_.clear();
  }
  native_listeners.clear();
  states->clear();
  facilities.clear();
  invoke_handler = nullptr;
  setup = nullptr;
  window_event_handler = nullptr;
}

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const AppInfo& AppHandle::info() const {
  return core_->context.info;
}
const AppContext& AppHandle::context() const {
  return core_->context;
}
LivePermissions& AppHandle::permissions() const {
  return core_->permissions;
}
StateRegistry& AppHandle::states() const {
  return *core_->states;
}
Backend& AppHandle::backend() const {
  return *core_->backend;
}

std::expected<Window, std::string> AppHandle::create_window(WindowOptions options) const {
  if (!is_main_thread()) {
    return run_on_main_wait([&] { return core_->create_window(std::move(options)); });
  }
  return core_->create_window(std::move(options));
}

std::expected<std::shared_ptr<TrayIcon>, std::string> AppHandle::create_tray_icon(
    TrayIconOptions options) const {
  if (!is_main_thread()) {
    return run_on_main_wait([&] { return core_->backend->create_tray_icon(std::move(options)); });
  }
  return core_->backend->create_tray_icon(std::move(options));
}

const std::vector<std::string>& AppHandle::command_line() const {
  return core_->command_line;
}

const std::filesystem::path& AppHandle::working_directory() const {
  return core_->working_directory;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  auto record = core_->find_window(label);
  if (!record) return std::nullopt;
  return Window(std::move(record));
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> found;
  for (auto& record : core_->window_list())
    found.emplace_back(std::move(record));
  return found;
}

void AppHandle::emit_to(std::string_view window, std::string_view event, Json payload) const {
  run_on_main([core = core_, window = std::string(window), event = std::string(event),
               payload = std::move(payload)] { core->deliver(window, event, payload); });
}

ListenerId AppHandle::listen(std::string event, NativeListener listener) const {
  return core_->native_listeners.listen(std::move(event), std::move(listener));
}

void AppHandle::unlisten(ListenerId id) const {
  core_->native_listeners.unlisten(id);
}

void AppHandle::emit_native(std::string_view event, Json payload) const {
  if (is_main_thread()) {
    core_->call_native_listeners(event, payload);
    return;
  }
  run_on_main([core = core_, event = std::string(event), payload = std::move(payload)] {
    core->call_native_listeners(event, payload);
  });
}

void AppHandle::exit(int code) const {
  core_->backend->request_exit(code);
}

void AppHandle::restart() const {
  core_->run_on_main_wait([core = core_] {
    core->run_exit_steps();
    core->backend->restart();
  });
}

bool AppHandle::is_main_thread() const {
  return core_->backend->is_main_thread();
}

void AppHandle::run_on_main(std::function<void()> fn) const {
  core_->backend->post(std::move(fn));
}

void AppHandle::run_on_main_wait(std::function<void()> fn) const {
  core_->run_on_main_wait(fn);
}

void AppHandle::spawn(std::function<void()> task) const {
  core_->pool.spawn(std::move(task));
}

void AppHandle::spawn_blocking(std::function<void()> task) const {
  core_->pool.spawn_blocking(std::move(task));
}

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

App::~App() {
  if (core_) core_->teardown();
}

AppHandle App::handle() const {
  return core_->handle();
}

int App::run() {
  const int code = core_->backend->run_loop();
  core_->run_exit_steps();
  return code;
}

AppBuilder::AppBuilder() : states_(std::make_shared<StateRegistry>()) {}

AppBuilder& AppBuilder::facility(std::shared_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::command_line(std::vector<std::string> args, std::filesystem::path cwd) {
  command_line_ = std::move(args);
  working_directory_ = std::move(cwd);
  return *this;
}

std::expected<App, std::string> AppBuilder::build(AppContext context,
                                                  std::shared_ptr<Backend> backend) {
  auto core = std::make_shared<AppCore>(std::move(context), std::move(backend), states_);
  core->facilities = std::move(facilities_);
  core->invoke_handler = std::move(invoke_handler_);
  core->setup = std::move(setup_);
  core->window_event_handler = std::move(window_event_handler_);
  core->command_line = std::move(command_line_);
  core->working_directory = std::move(working_directory_);
  App app(core);

  auto ready = core->backend->initialise(core);
  if (!ready) return std::unexpected(fmt::format("backend: {}", ready.error()));
  const AppHandle handle = core->handle();
  for (const auto& facility : core->facilities) {
    auto done = facility->init(handle);
    if (!done) return std::unexpected(fmt::format("{}: {}", facility->name(), done.error()));
  }
  core->backend->post([weak = std::weak_ptr<AppCore>(core)] {
    if (auto live = weak.lock()) live->run_setup();
  });
  return app;
}

}  // namespace vantu::shell
