#include <gio/gio.h>

#include <fmt/format.h>

#include "shell/gtk/facilities_gtk.hpp"

namespace vantu::shell {
namespace {

std::expected<void, std::string> launch_default(const char* uri, std::string_view shown_as) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = fmt::format("cannot open {}: {}", shown_as, error->message);
  g_error_free(error);
  return std::unexpected(std::move(text));
}

class GioOpener : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::string text(url);
    return launch_default(text.c_str(), text);
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    auto result = launch_default(uri, path.string());
    g_free(uri);
    g_object_unref(file);
    return result;
  }
};

}  // namespace

std::unique_ptr<Opener> make_gio_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace vantu::shell
