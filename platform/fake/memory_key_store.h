// An in-memory KeyStore for tests, with failures that can be switched on per operation.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/key_store.h"

namespace tavlo::platform::fake {

class MemoryKeyStore final : public KeyStore {
 public:
  core::Result<std::optional<std::string>, KeyStoreError> read_secret(
      std::string_view service, std::string_view account) override;
  core::Result<void, KeyStoreError> store_secret(std::string_view service,
                                                 std::string_view account,
                                                 std::string_view secret) override;
  core::Result<void, KeyStoreError> delete_secret(std::string_view service,
                                                  std::string_view account) override;

  // Fails every read (store, delete) with `error` until cleared with nothing.
  void fail_reads(std::optional<KeyStoreError> error);
  void fail_stores(std::optional<KeyStoreError> error);
  void fail_deletes(std::optional<KeyStoreError> error);

  // Direct access to the items, bypassing the injected failures.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  int store_calls() const;

 private:
  using ItemKey = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<ItemKey, std::string> items_;
  std::optional<KeyStoreError> read_failure_;
  std::optional<KeyStoreError> store_failure_;
  std::optional<KeyStoreError> delete_failure_;
  int store_calls_ = 0;
};

}  // namespace tavlo::platform::fake
