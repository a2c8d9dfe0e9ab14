#pragma once

// The Drive sync set-up as "config.json" stores it, the password in the credential store.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sync/credential_store.hpp"
#include "sync/result.hpp"

namespace vantu::sync {

inline constexpr uint64_t default_interval_ms = 30000;

// The whole Drive sync set-up. "config.json" keeps each field under its camelCase name (server_url
// as "serverUrl").
struct SyncConfig {
  std::string server_url;
  std::string email;
  std::string password;  // lives in the credential store, never in the file
  // The password came from an older file's "password" key and is not in the store yet: a save
  // that does not store the password keeps that key, so it is not lost.
  bool password_in_file = false;
  std::string local_dir;
  std::string remote_base;
  uint64_t interval_ms = default_interval_ms;
  std::vector<std::string> excludes;
  uint64_t upload_limit_bps = 0;
  uint64_t download_limit_bps = 0;
  bool paused = false;

  bool operator==(const SyncConfig&) const = default;
};

// "$XDG_CONFIG_HOME/vantu-sync/config.json", else "$HOME/.config/vantu-sync/config.json"
// (base/xdg_folders.hpp); an error without either. Looked up afresh at every call.
Result<std::filesystem::path> config_path();

// The local folder as a set-up gives it: an absolute path, or "~/" and a path below the home
// folder; normalised. Any other text (a relative path, "~user/x", empty) is refused, as it would
// mean a different folder for each working folder the program is started from.
Result<std::string> absolute_local_dir(std::string_view text);

// Reads the file strictly (types, duplicate keys, trailing text, a local folder that is not
// absolute are errors); the password only from a "password" key an older file may hold.
Result<SyncConfig> load_config_file(const std::filesystem::path& path);
// The same, the password from the entry `store` holds for the file's server and e-mail, else
// from that old key.
Result<SyncConfig> load_config(const std::filesystem::path& path, CredentialStore& store);
Result<SyncConfig> load_config(const std::filesystem::path& path);

// Puts a non-empty password into `store` for the configuration's server and e-mail.
Status store_password(const SyncConfig& config, CredentialStore& store);
// Creates the folder and replaces the file in one rename; the store is not touched, and the
// password is left out unless it is still kept only in the file.
Status save_config_file(const std::filesystem::path& path, const SyncConfig& config);
// Both: the password first, and only when it is stored the file.
Status save_config(const std::filesystem::path& path, const SyncConfig& config,
                   CredentialStore& store);
Status save_config(const std::filesystem::path& path, const SyncConfig& config);

}  // namespace vantu::sync
