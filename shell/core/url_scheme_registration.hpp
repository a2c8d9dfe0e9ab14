#pragma once

// Making the running program the user's handler of a URL scheme.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantu::shell {

struct UrlSchemeRegistrar {
  virtual ~UrlSchemeRegistrar() = default;
  // Registers the running program as the current user's handler of `scheme`, replacing an
  // earlier registration; nothing is ever removed.
  virtual std::expected<void, std::string> register_url_scheme(std::string_view scheme) = 0;
};

// "<app id>-<scheme>-handler.desktop".
std::string url_handler_desktop_id(std::string_view app_id, std::string_view scheme);

// The desktop entry that opens URLs of `scheme` with `executable`.
std::string url_handler_entry_text(std::string_view product_name,
                                   const std::filesystem::path& executable,
                                   std::string_view scheme);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `desktop_id` as the default
// application of `mime_type`; every other line and group stays as it was.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

// A desktop entry in "<data home>/applications", made the default handler of
// "x-scheme-handler/<scheme>" in "<config home>/mimeapps.list".
class XdgUrlSchemeRegistrar : public UrlSchemeRegistrar {
 public:
  XdgUrlSchemeRegistrar(std::filesystem::path data_home, std::filesystem::path config_home,
                        std::string app_id, std::string product_name,
                        std::filesystem::path executable);

  std::expected<void, std::string> register_url_scheme(std::string_view scheme) override;

 private:
  const std::filesystem::path data_home_;
  const std::filesystem::path config_home_;
  const std::string app_id_;
  const std::string product_name_;
  const std::filesystem::path executable_;
};

// The running program, the XDG folders of this process's environment.
std::expected<XdgUrlSchemeRegistrar, std::string> xdg_url_scheme_registrar_for_this_process(
    std::string app_id, std::string product_name);

}  // namespace vantu::shell
