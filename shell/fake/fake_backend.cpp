#include "shell/fake/fake_backend.hpp"

#include <algorithm>
#include <utility>

namespace vantu::shell {
namespace {

std::string page_url(const WindowPage& page) {
  if (const auto* external = std::get_if<ExternalPage>(&page)) return external->url;
  return std::string(fake_local_origin) + std::get<LocalPage>(page).path;
}

class FakeWindow : public WindowBackend {
 public:
  explicit FakeWindow(std::shared_ptr<FakeWindowRecord> record) : record_(std::move(record)) {}

  std::expected<void, std::string> show() override {
    record_->visible = true;
    return {};
  }
  std::expected<void, std::string> hide() override {
    record_->visible = false;
    record_->focused = false;
    return {};
  }
  std::expected<void, std::string> unminimize() override {
    ++record_->unminimize_calls;
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    record_->focused = true;
    return {};
  }
  bool is_visible() const override { return record_->visible; }
  std::string url() const override { return record_->url; }
  WindowGeometry geometry() const override {
    WindowGeometry current = record_->geometry;
    current.visible = record_->visible;
    return current;
  }
  void apply_geometry(const WindowRestore& restore) override {
    record_->restored.push_back(restore);
    auto& geometry = record_->geometry;
    if (restore.size) {
      geometry.width = restore.size->width;
      geometry.height = restore.size->height;
    }
    if (restore.position) {
      geometry.x = restore.position->x;
      geometry.y = restore.position->y;
    }
    if (restore.maximized) geometry.maximized = *restore.maximized;
    if (restore.decorated) geometry.decorated = *restore.decorated;
    if (restore.fullscreen) geometry.fullscreen = *restore.fullscreen;
    if (restore.visible) record_->visible = *restore.visible;
  }
  void deliver_event(const EventDelivery& delivery) override {
    record_->delivered.push_back(delivery);
  }
  void destroy() override {
    record_->destroyed = true;
    record_->visible = false;
  }

 private:
  std::shared_ptr<FakeWindowRecord> record_;
};

}  // namespace

FakeBackend::FakeBackend() : main_thread_(std::this_thread::get_id()) {}

std::expected<void, std::string> FakeBackend::initialise(std::weak_ptr<BackendHost> host) {
  host_ = std::move(host);
  return {};
}

int FakeBackend::run_loop() {
  run_until([this] {
    std::lock_guard lock(mutex_);
    return exit_code_.has_value();
  });
  std::lock_guard lock(mutex_);
  return *exit_code_;
}

void FakeBackend::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  ++wakes_;
  wake_.notify_all();
}

void FakeBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  ++wakes_;
  wake_.notify_all();
}

bool FakeBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

std::expected<std::unique_ptr<WindowBackend>, std::string> FakeBackend::create_window(
    const WindowOptions& options, WindowBackend*) {
  if (fail_next_window_) return std::unexpected(*std::exchange(fail_next_window_, std::nullopt));
  auto record = std::make_shared<FakeWindowRecord>();
  record->options = options;
  record->options.on_new_window = nullptr;
  record->options.on_navigation = nullptr;
  record->options.on_download = nullptr;
  record->visible = options.visible;
  record->url = page_url(options.page);
  record->geometry.width = static_cast<std::uint32_t>(options.inner_size.width);
  record->geometry.height = static_cast<std::uint32_t>(options.inner_size.height);
  if (options.position) {
    record->geometry.x = static_cast<std::int32_t>(options.position->x);
    record->geometry.y = static_cast<std::int32_t>(options.position->y);
  }
  windows_.push_back(record);
  return std::make_unique<FakeWindow>(std::move(record));
}

std::expected<std::shared_ptr<TrayIcon>, std::string> FakeBackend::create_tray_icon(
    TrayIconOptions options) {
  if (fail_next_tray_) return std::unexpected(*std::exchange(fail_next_tray_, std::nullopt));
  auto tray = FakeTrayIcon::create(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  trays_.push_back(*tray);
  return std::shared_ptr<TrayIcon>(*tray);
}

std::vector<std::shared_ptr<FakeTrayIcon>> FakeBackend::trays() const {
  std::vector<std::shared_ptr<FakeTrayIcon>> live;
  for (const auto& tray : trays_)
    if (auto icon = tray.lock()) live.push_back(std::move(icon));
  return live;
}

void FakeBackend::fail_next_tray(std::string error) {
  fail_next_tray_ = std::move(error);
}

std::expected<void, std::string> FakeBackend::set_launcher_badge(std::uint32_t count) {
  launcher_badge_ = count;
  return {};
}

void FakeBackend::restart() {
  {
    std::lock_guard lock(mutex_);
    ++restart_calls_;
  }
  request_exit(0);
}

void FakeBackend::run_until_idle() {
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void FakeBackend::run_until(const std::function<bool()>& done) {
  while (true) {
    // Noted before done() is asked, so that a wake-up between the two is not missed.
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = wakes_;
    }
    if (done()) return;
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !tasks_.empty() || wakes_ != seen; });
      if (tasks_.empty()) continue;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

std::shared_ptr<FakeWindowRecord> FakeBackend::window(std::string_view label) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->options.label == label) return *it;
  return nullptr;
}

std::vector<std::shared_ptr<FakeWindowRecord>> FakeBackend::windows() const {
  return windows_;
}

void FakeBackend::fail_next_window(std::string error) {
  fail_next_window_ = std::move(error);
}

std::shared_ptr<BackendHost> FakeBackend::host() const {
  return host_.lock();
}

std::shared_ptr<FakeCallAnswers> FakeBackend::begin_invoke(FakePageCall call) {
  auto answers = std::make_shared<FakeCallAnswers>();
  if (auto host = this->host()) {
    PageCall page_call{.command = std::move(call.command),
                       .args_json = call.args_text ? std::move(*call.args_text) : call.args.dump(),
                       .window = call.window,
                       .webview = call.window,
                       .page_url = std::move(call.page_url),
                       .local_page = call.local_page,
                       .main_frame = call.main_frame};
    host->invoke(std::move(page_call),
                 [answers](InvokeResponse response) { answers->answers.push_back(response); });
  }
  run_until_idle();
  return answers;
}

InvokeResponse FakeBackend::invoke(FakePageCall call) {
  auto answers = begin_invoke(std::move(call));
  run_until([&] { return answers->answered(); });
  return answers->answers.front();
}

void FakeBackend::request_close(std::string_view window) {
  if (auto host = this->host()) host->close_requested(window);
  run_until_idle();
}

void FakeBackend::load_page(std::string_view window, std::string url) {
  if (auto record = this->window(window); record && !record->destroyed)
    record->url = std::move(url);
  if (auto host = this->host()) host->page_load_started(window);
  run_until_idle();
}

NewWindowResponse FakeBackend::request_new_window(std::string_view window, const std::string& url,
                                                  const NewWindowFeatures& features) {
  NewWindowResponse response = NewWindowDeny{};
  if (auto host = this->host()) response = host->new_window_requested(window, url, features);
  run_until_idle();
  return response;
}

bool FakeBackend::request_navigation(std::string_view window, const std::string& url) {
  bool allowed = false;
  if (auto host = this->host()) allowed = host->navigation_requested(window, url);
  run_until_idle();
  return allowed;
}

bool FakeBackend::request_download(std::string_view window, DownloadEvent& event) {
  bool allowed = false;
  if (auto host = this->host()) allowed = host->download_requested(window, event);
  run_until_idle();
  return allowed;
}

std::optional<int> FakeBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int FakeBackend::restart_calls() const {
  std::lock_guard lock(mutex_);
  return restart_calls_;
}

std::optional<std::uint32_t> FakeBackend::launcher_badge() const {
  return launcher_badge_;
}

}  // namespace vantu::shell
