// Writes what the Debian package takes from the program's identity, so that names, version and
// description are never kept twice: CPack's settings and the desktop entry.
// Usage: vantu_package_info CPACK_SETTINGS_FILE SHARE_FOLDER EXECUTABLE_NAME
// Prints the application identifier, the icons' file name.

#include <fmt/format.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "config/app_identity.hpp"
#include "shell/core/desktop_entry.hpp"

namespace {

// The package's contact, named as Debian asks: the identity's authors list is empty.
constexpr std::string_view maintainer = "Vantu Desktop developers <desktop@vantu.app>";

// The extended description below the identity's one-line summary.
constexpr std::string_view long_description =
    "Vantu Desktop shows the web application of a self-hosted Vantu workspace\n"
    "server (mail, calendar, contacts, tasks, notes, chat, files, meetings and\n"
    "office documents) in a window of its own. It adds a tray icon with the unread\n"
    "count, desktop notifications, handling of mailto: and vantu: links, starting\n"
    "at login, downloads into the download folder and a two-way sync of a local\n"
    "folder with the server's files over WebDAV.";

std::string cmake_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == ';') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string cpack_settings(const vantu::config::AppIdentity& identity) {
  std::string out = "# Written at build time from the program's identity.\n";
  const std::pair<const char*, std::string_view> settings[] = {
      {"CPACK_PACKAGE_NAME", identity.package_name},
      {"CPACK_PACKAGE_VERSION", identity.version},
      {"CPACK_PACKAGE_DESCRIPTION_SUMMARY", identity.description},
      {"CPACK_PACKAGE_DESCRIPTION", long_description},
      {"CPACK_PACKAGE_VENDOR", identity.product_name},
      {"CPACK_DEBIAN_PACKAGE_MAINTAINER", maintainer},
  };
  for (const auto& [name, value] : settings)
    out += fmt::format("set({} {})\n", name, cmake_quoted(value));
  return out;
}

// One main category; the window class is the identifier, as the backend names its windows.
std::string desktop_entry(const vantu::config::AppIdentity& identity, std::string_view executable) {
  using vantu::shell::desktop_string_value;
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nComment={}\nExec={}\nIcon={}\n"
      "Terminal=false\nCategories=Office;\nStartupWMClass={}\n",
      desktop_string_value(identity.product_name), desktop_string_value(identity.description),
      desktop_string_value(vantu::shell::desktop_exec_command(executable, {})),
      desktop_string_value(identity.identifier), desktop_string_value(identity.identifier));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), error.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return std::unexpected(fmt::format("{}: cannot write", path.string()));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vantu_package_info CPACK_SETTINGS_FILE SHARE_FOLDER EXECUTABLE_NAME\n",
               stderr);
    return 2;
  }
  auto identity = vantu::config::app_identity();
  if (!identity) {
    std::fprintf(stderr, "vantu_package_info: %s\n", identity.error().c_str());
    return 1;
  }
  const std::filesystem::path share = argv[2];
  const auto entry = share / "applications" / (identity->identifier + ".desktop");
  auto written = write_file(argv[1], cpack_settings(*identity));
  if (written) written = write_file(entry, desktop_entry(*identity, argv[3]));
  if (!written) {
    std::fprintf(stderr, "vantu_package_info: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("%s\n", identity->identifier.c_str());
  return 0;
}
