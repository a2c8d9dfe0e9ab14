#pragma once

// A password store in memory, so tests run without a Secret Service.

#include "sync/credential_store.hpp"

namespace vantu::sync {

// A store held in memory, for tests: one entry, read back only for its owner. With `failure` set,
// every call fails with that text, like a password store that cannot be reached; with
// `write_failure`, only writes fail.
struct MemoryCredentialStore : CredentialStore {
  std::optional<std::string> password;
  CredentialOwner owner;
  std::optional<std::string> failure;
  std::optional<std::string> write_failure;

  Result<std::optional<std::string>> read(const CredentialOwner& wanted) override {
    if (failure) return fail(*failure);
    if (wanted != owner) return std::optional<std::string>();
    return password;
  }
  Status write(const CredentialOwner& new_owner, std::string_view value) override {
    if (failure) return fail(*failure);
    if (write_failure) return fail(*write_failure);
    owner = new_owner;
    password = std::string(value);
    return {};
  }
  Status remove() override {
    if (failure) return fail(*failure);
    password.reset();
    return {};
  }
};

}  // namespace vantu::sync
