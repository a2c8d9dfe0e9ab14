// The command argument readers on arbitrary JSON: an argument is read exactly when its value has
// the wanted type and range, and then as that value; every refusal names the key and command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/invoke.hpp"

using namespace vantu::shell;

namespace {

[[noreturn]] void fail(const char* what, std::string_view key, const Json& args) {
  std::fprintf(stderr, "%s: key %.*s of %s\n", what, static_cast<int>(key.size()), key.data(),
               vantu::base::compact_json(args).c_str());
  std::abort();
}

bool fits_unsigned(const Json& value, std::uint64_t max) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= max;
  const auto number = value.get<std::int64_t>();
  return number >= 0 && static_cast<std::uint64_t>(number) <= max;
}

bool is_string_list(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& item : value)
    if (!item.is_string()) return false;
  return true;
}

// Reads `key` as T both ways and checks them against `accepts` and `expected`.
template <class T, class Accepts, class Expected>
void check(const InvokeRequest& request, const std::string& key, Accepts accepts,
           Expected expected) {
  const bool present = request.args.is_object() && request.args.contains(key);
  const Json* value = present ? &request.args.at(key) : nullptr;
  const std::string prefix = "invalid args `" + key + "` for command `" + request.command + "`: ";

  auto required = required_arg<T>(request, key);
  if (required.has_value() != (value != nullptr && accepts(*value)))
    fail("required_arg accepted the wrong values", key, request.args);
  if (required && !(*required == expected(*value)))
    fail("required_arg read another value", key, request.args);
  if (!required && !required.error().starts_with(prefix))
    fail("required_arg's refusal does not name the key and command", key, request.args);

  auto optional = optional_arg<T>(request, key);
  const bool absent = value == nullptr || value->is_null();
  if (optional.has_value() != (absent || accepts(*value)))
    fail("optional_arg accepted the wrong values", key, request.args);
  if (optional && optional->has_value() == absent)
    fail("optional_arg gave a value for an absent key, or none for a present one", key,
         request.args);
  if (optional && optional->has_value() && !(**optional == expected(*value)))
    fail("optional_arg read another value", key, request.args);
  if (!optional && !optional.error().starts_with(prefix))
    fail("optional_arg's refusal does not name the key and command", key, request.args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  InvokeRequest request;
  request.command = "fuzz";
  request.args = Json::parse(text, nullptr, false);
  if (request.args.is_discarded()) return 0;
  std::vector<std::string> keys = {"absent"};
  if (request.args.is_object())
    for (const auto& [key, value] : request.args.items())
      keys.push_back(key);
  for (const std::string& key : keys) {
    check<std::string>(
        request, key, [](const Json& v) { return v.is_string(); },
        [](const Json& v) { return v.get<std::string>(); });
    check<bool>(
        request, key, [](const Json& v) { return v.is_boolean(); },
        [](const Json& v) { return v.get<bool>(); });
    check<std::uint32_t>(
        request, key,
        [](const Json& v) { return fits_unsigned(v, std::numeric_limits<std::uint32_t>::max()); },
        [](const Json& v) { return static_cast<std::uint32_t>(v.get<std::uint64_t>()); });
    check<std::uint64_t>(
        request, key,
        [](const Json& v) { return fits_unsigned(v, std::numeric_limits<std::uint64_t>::max()); },
        [](const Json& v) { return v.get<std::uint64_t>(); });
    check<StringList>(request, key, is_string_list,
                      [](const Json& v) { return v.get<StringList>(); });
  }
  return 0;
}
