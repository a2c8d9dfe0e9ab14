#include "shell/fake/fake_tray.hpp"

#include <utility>

namespace vantu::shell {

std::expected<std::shared_ptr<FakeTrayIcon>, std::string> FakeTrayIcon::create(
    TrayIconOptions options) {
  if (auto checked = check_tray_icon_options(options); !checked) {
    return std::unexpected(checked.error());
  }
  return std::shared_ptr<FakeTrayIcon>(new FakeTrayIcon(std::move(options)));
}

void FakeTrayIcon::click(MouseButton button, MouseButtonState state, TrayPosition position) {
  deliver_icon_event(TrayIconEvent{
      .kind = TrayIconEventKind::click, .position = position, .button = button, .state = state});
}

}  // namespace vantu::shell
