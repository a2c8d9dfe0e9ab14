#include "sync/sync_config.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <string_view>
#include <system_error>

#include "base/os_error.hpp"
#include "base/xdg_folders.hpp"
#include "sync/file_io.hpp"
#include "sync/json_text.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;

struct TextKey {
  std::string_view key;
  std::string SyncConfig::*field;
};
constexpr TextKey text_keys[] = {
    {"serverUrl", &SyncConfig::server_url},   {"email", &SyncConfig::email},
    {"password", &SyncConfig::password},      {"localDir", &SyncConfig::local_dir},
    {"remoteBase", &SyncConfig::remote_base},
};

struct NumberKey {
  std::string_view key;
  uint64_t SyncConfig::*field;
};
constexpr NumberKey number_keys[] = {
    {"intervalMs", &SyncConfig::interval_ms},
    {"uploadLimitBps", &SyncConfig::upload_limit_bps},
    {"downloadLimitBps", &SyncConfig::download_limit_bps},
};

std::string wrong_type(const Json& value, std::string_view expected, std::string_view key,
                       std::string_view kind = "invalid type") {
  return fmt::format("{}: {}, expected {} for key `{}`", kind, base::describe_json_value(value),
                     expected, key);
}

Result<SyncConfig> parse_config(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document) return fail(document.error());
  if (!document->is_object())
    return fail(fmt::format("invalid type: {}, expected a JSON object",
                            base::describe_json_value(*document)));

  SyncConfig config;
  for (const auto& [key, value] : document->items()) {
    if (auto text_key = std::ranges::find(text_keys, key, &TextKey::key);
        text_key != std::end(text_keys)) {
      if (!value.is_string()) return fail(wrong_type(value, "a string", key));
      config.*text_key->field = value.get<std::string>();
      if (key == "password") config.password_in_file = true;
    } else if (auto number_key = std::ranges::find(number_keys, key, &NumberKey::key);
               number_key != std::end(number_keys)) {
      // Only "-0" reaches the signed branch with a value a u64 can hold.
      bool fits =
          value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() == 0);
      // A negative integer has the right type but a value no count can take.
      if (!fits)
        return fail(wrong_type(value, "u64", key,
                               value.is_number_integer() ? "invalid value" : "invalid type"));
      config.*number_key->field = value.get<uint64_t>();
    } else if (key == "excludes") {
      if (!value.is_array()) return fail(wrong_type(value, "a sequence of strings", key));
      for (const auto& pattern : value) {
        if (!pattern.is_string()) return fail(wrong_type(pattern, "a string in the list", key));
        config.excludes.push_back(pattern.get<std::string>());
      }
    } else if (key == "paused") {
      if (!value.is_boolean()) return fail(wrong_type(value, "a boolean", key));
      config.paused = value.get<bool>();
    }
  }
  if (config.interval_ms == 0) config.interval_ms = default_interval_ms;
  auto local_dir = absolute_local_dir(config.local_dir);
  if (!local_dir) return fail(local_dir.error());
  config.local_dir = std::move(*local_dir);
  return config;
}

std::string config_text(const SyncConfig& config, bool with_password) {
  Json document = Json::object();
  document["serverUrl"] = config.server_url;
  document["email"] = config.email;
  if (with_password) document["password"] = config.password;
  document["localDir"] = config.local_dir;
  if (!config.remote_base.empty()) document["remoteBase"] = config.remote_base;
  if (config.interval_ms != 0) document["intervalMs"] = config.interval_ms;
  if (!config.excludes.empty()) document["excludes"] = config.excludes;
  if (config.upload_limit_bps != 0) document["uploadLimitBps"] = config.upload_limit_bps;
  if (config.download_limit_bps != 0) document["downloadLimitBps"] = config.download_limit_bps;
  if (config.paused) document["paused"] = true;
  return pretty_json(document);
}

Status create_parent(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(base::os_error_text(error.value()));
  return {};
}

}  // namespace

Result<fs::path> config_path() {
  auto config_home = base::xdg_config_home();
  if (!config_home) return fail("cannot find the sync configuration: " + config_home.error());
  return *config_home / "vantu-sync" / "config.json";
}

Result<std::string> absolute_local_dir(std::string_view text) {
  fs::path folder;
  if (text.starts_with("~/")) {
    auto home = base::home_folder();
    if (!home)
      return fail(fmt::format("the local folder {} cannot be found: {}", text, home.error()));
    folder = *home / text.substr(2);
  } else {
    folder = text;
    if (!folder.is_absolute())
      return fail(fmt::format(
          "the local folder \"{}\" must be an absolute path (or start with ~/ for the home folder)",
          text));
  }
  return folder.lexically_normal().native();
}

Result<SyncConfig> load_config_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error());
  return parse_config(*text);
}

Result<SyncConfig> load_config(const fs::path& path, CredentialStore& store) {
  auto config = load_config_file(path);
  if (!config) return config;
  // An unreachable store counts as no entry: the file's old "password" key, if any, stands.
  if (auto stored = store.read(credential_owner(config->server_url, config->email));
      stored && *stored) {
    config->password = std::move(**stored);
    config->password_in_file = false;
  }
  return config;
}

Result<SyncConfig> load_config(const fs::path& path) {
  return load_config(path, default_credential_store());
}

Status store_password(const SyncConfig& config, CredentialStore& store) {
  if (config.password.empty()) return {};
  return store.write(credential_owner(config.server_url, config.email), config.password);
}

Status save_config_file(const fs::path& path, const SyncConfig& config) {
  if (auto created = create_parent(path); !created) return created;
  return write_file_atomic(path, config_text(config, config.password_in_file));
}

Status save_config(const fs::path& path, const SyncConfig& config, CredentialStore& store) {
  if (auto created = create_parent(path); !created) return created;
  if (auto stored = store_password(config, store); !stored) return stored;
  return write_file_atomic(path, config_text(config, false));
}

Status save_config(const fs::path& path, const SyncConfig& config) {
  return save_config(path, config, default_credential_store());
}

}  // namespace vantu::sync
