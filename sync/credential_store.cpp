#include "sync/credential_store.hpp"

namespace vantu::sync {

CredentialStore& default_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace vantu::sync
