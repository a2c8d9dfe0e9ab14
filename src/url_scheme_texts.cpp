#include "src/url_scheme_texts.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cstddef>

#include "base/ascii.hpp"

namespace vantu::app {

std::vector<RegistryValue> url_scheme_registry_values(std::string_view scheme,
                                                      std::string_view app_identifier,
                                                      std::string_view executable_path) {
  std::string key = fmt::format("Software\\Classes\\{}", scheme);
  std::string exe = strip_verbatim_prefix(executable_path);
  return {
      {key, "", fmt::format("URL:{} protocol", app_identifier)},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", fmt::format("{},0", exe)},
      {key + "\\shell\\open\\command", "", fmt::format("\"{}\" \"%1\"", exe)},
  };
}

namespace {

constexpr std::string_view verbatim_prefix = "\\\\?\\";
constexpr std::size_t max_path_chars = 260;
constexpr std::size_t max_component_chars = 255;

// Code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The name before its first dot: Windows opens "NUL.tar.gz" as the device NUL.
std::string_view file_stem(std::string_view name) {
  return name.substr(0, name.find('.'));
}

bool is_reserved_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> plain = {"AUX", "NUL", "PRN", "CON"};
  std::string_view stem = file_stem(name);
  if (std::ranges::any_of(plain,
                          [&](auto r) { return base::equals_ignoring_ascii_case(stem, r); })) {
    return true;
  }
  return stem.size() == 4 &&
         (base::equals_ignoring_ascii_case(stem.substr(0, 3), "COM") ||
          base::equals_ignoring_ascii_case(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool is_plain_component(std::string_view name) {
  constexpr std::string_view forbidden = "\"*/:<>?\\|";
  if (name.empty() || char_count(name) > max_component_chars) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  bool bad_char = std::ranges::any_of(name, [&](char c) {
    return static_cast<unsigned char>(c) < 0x20 || forbidden.find(c) != std::string_view::npos;
  });
  return !bad_char && !is_reserved_device_name(name);
}

// "C:\" followed by plain names separated by single backslashes.
bool is_plain_drive_path(std::string_view path) {
  if (char_count(path) > max_path_chars) return false;
  if (path.size() < 3 || !base::is_ascii_letter(path[0]) || path[1] != ':' || path[2] != '\\') {
    return false;
  }
  std::string_view rest = path.substr(3);
  while (!rest.empty()) {
    auto sep = rest.find('\\');
    if (!is_plain_component(rest.substr(0, sep))) return false;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
    if (rest.empty()) return false;  // a trailing separator leaves an empty component
  }
  return true;
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view path) {
  if (path.starts_with(verbatim_prefix)) {
    std::string_view rest = path.substr(verbatim_prefix.size());
    if (is_plain_drive_path(rest)) return std::string(rest);
  }
  return std::string(path);
}

}  // namespace vantu::app
