#include "base/xdg_folders.hpp"

#include <cstdlib>

namespace vantu::base {
namespace {

std::optional<std::string_view> environment(const char* name) {
  if (const char* value = std::getenv(name)) return value;
  return std::nullopt;
}

std::optional<std::filesystem::path> absolute(std::optional<std::string_view> value) {
  if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

FolderResult base_folder(std::optional<std::string_view> variable,
                         std::optional<std::string_view> home, std::string_view variable_name,
                         std::string_view below_home) {
  if (auto folder = absolute(variable)) return *folder;
  if (auto folder = absolute(home)) return *folder / below_home;
  return std::unexpected("neither " + std::string(variable_name) + " nor HOME is set");
}

}  // namespace

FolderResult home_folder(std::optional<std::string_view> home) {
  if (auto folder = absolute(home)) return *folder;
  return std::unexpected(std::string("HOME is not set"));
}

FolderResult xdg_config_home(std::optional<std::string_view> xdg_config_home,
                             std::optional<std::string_view> home) {
  return base_folder(xdg_config_home, home, "XDG_CONFIG_HOME", ".config");
}

FolderResult xdg_data_home(std::optional<std::string_view> xdg_data_home,
                           std::optional<std::string_view> home) {
  return base_folder(xdg_data_home, home, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> xdg_runtime_dir(std::optional<std::string_view> runtime_dir) {
  return absolute(runtime_dir);
}

FolderResult home_folder() {
  return home_folder(environment("HOME"));
}

FolderResult xdg_config_home() {
  return xdg_config_home(environment("XDG_CONFIG_HOME"), environment("HOME"));
}

FolderResult xdg_data_home() {
  return xdg_data_home(environment("XDG_DATA_HOME"), environment("HOME"));
}

std::optional<std::filesystem::path> xdg_runtime_dir() {
  return xdg_runtime_dir(environment("XDG_RUNTIME_DIR"));
}

}  // namespace vantu::base
