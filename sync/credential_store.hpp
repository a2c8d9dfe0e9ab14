#pragma once

// Where the Drive sync password is kept, so that it never lands in "config.json".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync {

// Whom a stored password belongs to: the origin (scheme, host and port) of the server and the
// e-mail it was stored for. A password is only ever read back for the same pair, so a set-up or a
// "config.json" that names another server never reaches it.
struct CredentialOwner {
  std::string origin;
  std::string email;

  bool operator==(const CredentialOwner&) const = default;
};

// The owner of the password of a set-up with this server address and e-mail.
CredentialOwner credential_owner(std::string_view server_url, std::string_view email);

// The entries that hold the Drive sync password, kept out of "config.json".
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The password stored for `owner`, or nothing when it has no entry.
  virtual Result<std::optional<std::string>> read(const CredentialOwner& owner) = 0;
  // Creates the entry of `owner` or replaces its value.
  virtual Status write(const CredentialOwner& owner, std::string_view password) = 0;
  // Deletes every Drive sync entry, whoever it belongs to; none left is not an error.
  virtual Status remove() = 0;
};

// The desktop's Secret Service, through libsecret. Every call gives up after `timeout`, so a
// keyring that never answers (or waits on a dialog) cannot block the caller; no call ever shows
// an unlock prompt, a locked keyring is an error instead.
class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : timeout_(timeout) {}
  Result<std::optional<std::string>> read(const CredentialOwner& owner) override;
  Status write(const CredentialOwner& owner, std::string_view password) override;
  Status remove() override;

 private:
  std::chrono::milliseconds timeout_;
};

// The store load_config and save_config use unless given another: the Secret Service.
CredentialStore& default_credential_store();

}  // namespace vantu::sync
