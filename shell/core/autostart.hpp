#pragma once

// Start at login: the program registered to start with the user's session, with its launch
// arguments.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vantu::shell {

struct StartAtLogin {
  virtual ~StartAtLogin() = default;
  // Registers the running program to start at login with `arguments` after it.
  virtual std::expected<void, std::string> enable(std::span<const std::string> arguments) = 0;
  // Removes the registration; success when there was none.
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The XDG autostart entry that starts `executable` with `arguments`, named `product_name`.
std::string autostart_entry_text(std::string_view product_name,
                                 const std::filesystem::path& executable,
                                 std::span<const std::string> arguments);

// An entry counts unless its [Desktop Entry] group says Hidden=true.
bool autostart_entry_enabled(std::string_view text);

// "<config home>/autostart/<app id>.desktop".
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home,
                                           std::string_view app_id);

// Start at login through a file in the XDG autostart folder.
class XdgAutostart : public StartAtLogin {
 public:
  XdgAutostart(std::filesystem::path entry_file, std::string product_name,
               std::filesystem::path executable);

  std::expected<void, std::string> enable(std::span<const std::string> arguments) override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  const std::filesystem::path& entry_file() const { return entry_file_; }

 private:
  const std::filesystem::path entry_file_;
  const std::string product_name_;
  const std::filesystem::path executable_;
};

// The running program (/proc/self/exe), its entry under this process's XDG_CONFIG_HOME.
std::expected<XdgAutostart, std::string> xdg_autostart_for_this_process(std::string_view app_id,
                                                                        std::string product_name);

}  // namespace vantu::shell
