#include "shell/core/url_scheme_registration.hpp"

#include <fmt/format.h>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "shell/core/desktop_entry.hpp"
#include "shell/core/desktop_files.hpp"

namespace vantu::shell {
namespace {

constexpr std::string_view default_applications = "Default Applications";

// The scheme names a file and a MIME type, so only URL-scheme syntax is let through.
std::expected<std::string, std::string> normalized_scheme(std::string_view scheme) {
  bool valid = !scheme.empty() && base::is_ascii_letter(scheme.front());
  for (char c : scheme)
    valid = valid && (base::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.');
  if (!valid) return std::unexpected(fmt::format("invalid URL scheme {:?}", scheme));
  return base::ascii_lower(scheme);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

std::string url_handler_desktop_id(std::string_view app_id, std::string_view scheme) {
  return fmt::format("{}-{}-handler.desktop", app_id, scheme);
}

std::string url_handler_entry_text(std::string_view product_name,
                                   const std::filesystem::path& executable,
                                   std::string_view scheme) {
  // NoDisplay: the entry is a handler, not a second launcher in the applications menu.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nMimeType=x-scheme-handler/{};\n"
      "NoDisplay=true\n",
      desktop_string_value(product_name),
      desktop_string_value(desktop_exec_command(executable.string(), {})), scheme);
}

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  const std::string entry = fmt::format("{}={}", mime_type, desktop_id);
  const std::vector<std::string_view> lines = split_lines(mimeapps);
  // The first key of the group takes the new value where it stands; without one, the entry goes
  // right after the group's header.
  std::optional<size_t> header;
  std::optional<size_t> key;
  bool in_defaults = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    KeyFileLine parsed = classify_key_file_line(lines[i]);
    if (parsed.kind == KeyFileLine::Kind::group) {
      in_defaults = parsed.name == default_applications;
      if (in_defaults && !header) header = i;
    } else if (in_defaults && !key && parsed.kind == KeyFileLine::Kind::entry &&
               parsed.name == mime_type) {
      key = i;
    }
  }
  std::string out;
  in_defaults = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    KeyFileLine parsed = classify_key_file_line(lines[i]);
    if (parsed.kind == KeyFileLine::Kind::group) in_defaults = parsed.name == default_applications;
    bool is_key =
        in_defaults && parsed.kind == KeyFileLine::Kind::entry && parsed.name == mime_type;
    if (i == key) {
      out += entry + "\n";
      continue;
    }
    // Later duplicates would only confuse readers.
    if (is_key) continue;
    out.append(lines[i]);
    out += '\n';
    if (i == header && !key) out += entry + "\n";
  }
  if (!header) {
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += fmt::format("[{}]\n{}\n", default_applications, entry);
  }
  return out;
}

XdgUrlSchemeRegistrar::XdgUrlSchemeRegistrar(std::filesystem::path data_home,
                                             std::filesystem::path config_home, std::string app_id,
                                             std::string product_name,
                                             std::filesystem::path executable)
    : data_home_(std::move(data_home)),
      config_home_(std::move(config_home)),
      app_id_(std::move(app_id)),
      product_name_(std::move(product_name)),
      executable_(std::move(executable)) {}

std::expected<void, std::string> XdgUrlSchemeRegistrar::register_url_scheme(
    std::string_view scheme_text) {
  auto scheme = normalized_scheme(scheme_text);
  if (!scheme) return std::unexpected(scheme.error());
  const std::string desktop_id = url_handler_desktop_id(app_id_, *scheme);
  auto written =
      write_text_file_atomic(data_home_ / "applications" / desktop_id,
                             url_handler_entry_text(product_name_, executable_, *scheme));
  if (!written) return written;

  const auto mimeapps_file = config_home_ / "mimeapps.list";
  auto mimeapps = read_text_file(mimeapps_file);
  if (!mimeapps) return std::unexpected(mimeapps.error());
  return write_text_file_atomic(
      mimeapps_file,
      with_default_application(mimeapps->value_or(""), fmt::format("x-scheme-handler/{}", *scheme),
                               desktop_id));
}

std::expected<XdgUrlSchemeRegistrar, std::string> xdg_url_scheme_registrar_for_this_process(
    std::string app_id, std::string product_name) {
  auto data_home = xdg_data_home();
  if (!data_home) return std::unexpected(data_home.error());
  auto config_home = xdg_config_home();
  if (!config_home) return std::unexpected(config_home.error());
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  return XdgUrlSchemeRegistrar(std::move(*data_home), std::move(*config_home), std::move(app_id),
                               std::move(product_name), std::move(*executable));
}

}  // namespace vantu::shell
