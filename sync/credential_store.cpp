#include "sync/credential_store.hpp"

#include "sync/webdav_url.hpp"

namespace vantu::sync {

CredentialOwner credential_owner(std::string_view server_url, std::string_view email) {
  return CredentialOwner{.origin = url_origin(normalize_base_url(server_url)),
                         .email = std::string(email)};
}

CredentialStore& default_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace vantu::sync
