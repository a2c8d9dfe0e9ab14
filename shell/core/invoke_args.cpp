// Argument readers. The reasons follow the wording of the JSON reader the pages were written
// against: "invalid type: <what was found>, expected <what was wanted>", and "invalid value"
// for an integer out of range.

#include <fmt/format.h>

#include <limits>

#include "shell/core/invoke.hpp"

namespace vantu::shell {
namespace {

std::string invalid_args(const InvokeRequest& request, std::string_view key,
                         std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, request.command, reason);
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return std::unexpected(
      fmt::format("invalid type: {}, expected {}", base::describe_json_value(value), expected));
}

template <class T>
std::expected<T, std::string> read(const Json& value);

template <>
std::expected<std::string, std::string> read(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

template <>
std::expected<bool, std::string> read(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

template <class Unsigned>
std::expected<Unsigned, std::string> read_unsigned(const Json& value, std::string_view name) {
  if (!value.is_number_integer()) return invalid_type(value, name);
  // A value built in code may hold a non-negative number as signed.
  const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  if (negative || value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max())
    return std::unexpected(
        fmt::format("invalid value: {}, expected {}", base::describe_json_value(value), name));
  return static_cast<Unsigned>(value.get<std::uint64_t>());
}

template <>
std::expected<std::uint32_t, std::string> read(const Json& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

template <>
std::expected<std::uint64_t, std::string> read(const Json& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

template <>
std::expected<StringList, std::string> read(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  StringList items;
  for (const Json& item : value) {
    auto text = read<std::string>(item);
    if (!text) return std::unexpected(text.error());
    items.push_back(std::move(*text));
  }
  return items;
}

}  // namespace

template <class T>
std::expected<T, std::string> required_arg(const InvokeRequest& request, std::string_view key) {
  const auto entry = request.args.is_object() ? request.args.find(key) : request.args.end();
  if (!request.args.is_object() || entry == request.args.end()) {
    return std::unexpected(invalid_args(
        request, key, fmt::format("command {} missing required key {}", request.command, key)));
  }
  auto value = read<T>(*entry);
  if (!value) return std::unexpected(invalid_args(request, key, value.error()));
  return value;
}

template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const InvokeRequest& request,
                                                          std::string_view key) {
  if (!request.args.is_object()) return std::nullopt;
  const auto entry = request.args.find(key);
  if (entry == request.args.end() || entry->is_null()) return std::nullopt;
  auto value = read<T>(*entry);
  if (!value) return std::unexpected(invalid_args(request, key, value.error()));
  return std::optional<T>(std::move(*value));
}

template std::expected<std::string, std::string> required_arg<std::string>(const InvokeRequest&,
                                                                           std::string_view);
template std::expected<bool, std::string> required_arg<bool>(const InvokeRequest&,
                                                             std::string_view);
template std::expected<std::uint32_t, std::string> required_arg<std::uint32_t>(const InvokeRequest&,
                                                                               std::string_view);
template std::expected<std::uint64_t, std::string> required_arg<std::uint64_t>(const InvokeRequest&,
                                                                               std::string_view);
template std::expected<StringList, std::string> required_arg<StringList>(const InvokeRequest&,
                                                                         std::string_view);
template std::expected<std::optional<std::string>, std::string> optional_arg<std::string>(
    const InvokeRequest&, std::string_view);
template std::expected<std::optional<bool>, std::string> optional_arg<bool>(const InvokeRequest&,
                                                                            std::string_view);
template std::expected<std::optional<std::uint32_t>, std::string> optional_arg<std::uint32_t>(
    const InvokeRequest&, std::string_view);
template std::expected<std::optional<std::uint64_t>, std::string> optional_arg<std::uint64_t>(
    const InvokeRequest&, std::string_view);
template std::expected<std::optional<StringList>, std::string> optional_arg<StringList>(
    const InvokeRequest&, std::string_view);

}  // namespace vantu::shell
