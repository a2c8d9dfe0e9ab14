#pragma once

// The per-user registry values that make this program the handler of a URL scheme on Windows.

#include <string>
#include <string_view>
#include <vector>

namespace vantu::app {

struct RegistryValue {
  std::string key;   // below HKEY_CURRENT_USER
  std::string name;  // empty for the key's default value
  std::string data;  // REG_SZ

  bool operator==(const RegistryValue&) const = default;
};

// The values for scheme in the order they are written, each key created before its values.
std::vector<RegistryValue> url_scheme_registry_values(std::string_view scheme,
                                                      std::string_view app_identifier,
                                                      std::string_view executable_path);

// Drops a verbatim "\\?\" prefix before a drive letter when the rest is a plain absolute path
// that means the same without it; any other path comes back unchanged.
std::string strip_verbatim_prefix(std::string_view path);

}  // namespace vantu::app
