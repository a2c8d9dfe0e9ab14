#pragma once

// The Drive sync set-up as "config.json" stores it, the password in the credential store.

#include <cstdint>
#include <filesystem>
#include <string>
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

// Reads the file strictly (types, duplicate keys, trailing text are errors) and takes the password
// from `store`, falling back to a "password" key an older file may hold.
Result<SyncConfig> load_config(const std::filesystem::path& path, CredentialStore& store);
Result<SyncConfig> load_config(const std::filesystem::path& path);

// Creates the folder, puts a non-empty password into `store` and only then replaces the file
// (without the password) in one rename.
Status save_config(const std::filesystem::path& path, const SyncConfig& config,
                   CredentialStore& store);
Status save_config(const std::filesystem::path& path, const SyncConfig& config);

}  // namespace vantu::sync
