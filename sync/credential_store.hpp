#pragma once

// Where the Drive sync password is kept, so that it never lands in "config.json".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync {

// The one entry that holds the Drive sync password, kept out of "config.json".
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored password, or nothing when there is no entry.
  virtual Result<std::optional<std::string>> read() = 0;
  // Creates the entry or replaces its value.
  virtual Status write(std::string_view password) = 0;
  // Deletes the entry; an entry that is already gone is not an error.
  virtual Status remove() = 0;
};

// The desktop's Secret Service, through libsecret. Every call gives up after `timeout`, so a
// keyring that never answers (or waits on a dialog) cannot block the caller; no call ever shows
// an unlock prompt, a locked keyring is an error instead.
class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : timeout_(timeout) {}
  Result<std::optional<std::string>> read() override;
  Status write(std::string_view password) override;
  Status remove() override;

 private:
  std::chrono::milliseconds timeout_;
};

// The store load_config and save_config use unless given another: the Secret Service.
CredentialStore& default_credential_store();

}  // namespace vantu::sync
