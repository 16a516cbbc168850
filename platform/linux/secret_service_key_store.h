// KeyStore over the Secret Service (libsecret): items of a schema of our own with the
// attributes "service" and "account", stored in the default collection.
#pragma once

#include "platform/key_store.h"

namespace tavlo::platform {

class SecretServiceKeyStore final : public KeyStore {
 public:
  core::Result<std::optional<std::string>, KeyStoreError> read_secret(
      std::string_view service, std::string_view account) override;
  core::Result<void, KeyStoreError> store_secret(std::string_view service,
                                                 std::string_view account,
                                                 std::string_view secret) override;
  core::Result<void, KeyStoreError> delete_secret(std::string_view service,
                                                  std::string_view account) override;
};

}  // namespace tavlo::platform
