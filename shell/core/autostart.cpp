#include "shell/core/autostart.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "base/os_error.hpp"
#include "shell/core/desktop_entry.hpp"
#include "shell/core/desktop_files.hpp"

namespace vantu::shell {

std::string autostart_entry_text(std::string_view product_name,
                                 const std::filesystem::path& executable,
                                 std::span<const std::string> arguments) {
  return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\n",
                     desktop_string_value(product_name),
                     desktop_string_value(desktop_exec_command(executable.string(), arguments)));
}

bool autostart_entry_enabled(std::string_view text) {
  return desktop_entry_value(text, "Desktop Entry", "Hidden") != "true";
}

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home,
                                           std::string_view app_id) {
  return config_home / "autostart" / fmt::format("{}.desktop", app_id);
}

XdgAutostart::XdgAutostart(std::filesystem::path entry_file, std::string product_name,
                           std::filesystem::path executable)
    : entry_file_(std::move(entry_file)),
      product_name_(std::move(product_name)),
      executable_(std::move(executable)) {}

std::expected<void, std::string> XdgAutostart::enable(std::span<const std::string> arguments) {
  return write_text_file_atomic(entry_file_,
                                autostart_entry_text(product_name_, executable_, arguments));
}

std::expected<void, std::string> XdgAutostart::disable() {
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(
        fmt::format("cannot remove {}: {}", entry_file_.string(), base::os_error_text(errno)));
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto text = read_text_file(entry_file_);
  if (!text) return std::unexpected(text.error());
  return text->has_value() && autostart_entry_enabled(**text);
}

std::expected<XdgAutostart, std::string> xdg_autostart_for_this_process(std::string_view app_id,
                                                                        std::string product_name) {
  auto config_home = xdg_config_home();
  if (!config_home) return std::unexpected(config_home.error());
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  return XdgAutostart(autostart_entry_path(*config_home, app_id), std::move(product_name),
                      std::move(*executable));
}

}  // namespace vantu::shell
