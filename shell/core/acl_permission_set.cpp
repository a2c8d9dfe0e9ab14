#include <fmt/format.h>

#include "base/json.hpp"
#include "shell/core/acl.hpp"

namespace vantu::shell {

namespace {

using base::Json;

std::expected<std::vector<std::string>, std::string> string_list(const Json& value,
                                                                 std::string_view key) {
  auto wrong = std::unexpected(fmt::format("permission set key `{}` must be a list of texts", key));
  if (!value.is_array()) return wrong;
  std::vector<std::string> items;
  for (const auto& item : value) {
    if (!item.is_string()) return wrong;
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::expected<std::vector<std::string>, std::string> remote_urls(const Json& value) {
  if (!value.is_object() || value.size() != 1 || !value.contains("urls"))
    return std::unexpected("permission set key `remote` must be an object with the one key `urls`");
  auto urls = string_list(value["urls"], "remote.urls");
  // An empty list would leave a set meant for remote pages as a set for the local pages.
  if (urls && urls->empty())
    return std::unexpected("permission set key `remote.urls` must name at least one URL");
  return urls;
}

}  // namespace

std::expected<PermissionSet, std::string> parse_permission_set(std::string_view json_text) {
  Json document = Json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("permission set is not valid JSON");
  if (!document.is_object()) return std::unexpected("permission set must be a JSON object");

  PermissionSet set;
  bool has_identifier = false;
  bool has_permissions = false;
  for (const auto& [key, value] : document.items()) {
    std::expected<std::vector<std::string>, std::string> list;
    if (key == "identifier") {
      if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return std::unexpected("permission set key `identifier` must be a non-empty text");
      set.identifier = value.get<std::string>();
      has_identifier = true;
      continue;
    }
    if (key == "windows") {
      list = string_list(value, key);
      if (list) set.windows = std::move(*list);
    } else if (key == "webviews") {
      list = string_list(value, key);
      if (list) set.webviews = std::move(*list);
    } else if (key == "remote") {
      list = remote_urls(value);
      if (list) set.remote_urls = std::move(*list);
    } else if (key == "permissions") {
      list = string_list(value, key);
      if (list) set.permissions = std::move(*list);
      has_permissions = true;
    } else {
      return std::unexpected(fmt::format("permission set has unknown key `{}`", key));
    }
    if (!list) return std::unexpected(list.error());
  }
  if (!has_identifier) return std::unexpected("permission set lacks the key `identifier`");
  if (!has_permissions) return std::unexpected("permission set lacks the key `permissions`");
  return set;
}

}  // namespace vantu::shell
