// KeyStore: the system's secret store, reduced to what the data key needs: reading, storing
// and deleting one text secret under a (service, account) pair. The core resolves the data key
// through it and the platform layer implements it, so the interface sits here, below both:
// the core stays free of the platform, and platform/key_store.h passes it on under the names
// the platform's stores and their users know it by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavlo::core::storage {

struct KeyStoreError {
  enum class Kind {
    Unreachable,  // the secret store cannot be addressed at all (no service, no bus)
    Failed,       // it answered, but the operation did not succeed
  };
  Kind kind = Kind::Failed;
  std::string message;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // The secret, or nothing when no such item exists.
  virtual Result<std::optional<std::string>, KeyStoreError> read_secret(
      std::string_view service, std::string_view account) = 0;

  // Creates or replaces the item.
  virtual Result<void, KeyStoreError> store_secret(std::string_view service,
                                                   std::string_view account,
                                                   std::string_view secret) = 0;

  // Removes the item; an item that does not exist is no failure.
  virtual Result<void, KeyStoreError> delete_secret(std::string_view service,
                                                    std::string_view account) = 0;
};

}  // namespace tavlo::core::storage
