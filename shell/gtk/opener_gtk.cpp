#include <gio/gio.h>

#include <fmt/format.h>

#include "shell/gtk/facilities_gtk.hpp"

namespace vantu::shell {
namespace {

std::expected<void, std::string> launch_default(const char* uri, std::string_view shown_as) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  return std::unexpected(fmt::format("cannot open {}: {}", shown_as, error->message));
}

class GioOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::string text(url);
    return launch_default(text.c_str(), text);
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return launch_default(uri, path.string());
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace vantu::shell
