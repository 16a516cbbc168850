/*
 * Keeps secrets in a map keyed by (service, account), guarded by one mutex, with switches that
 * make reads, stores or deletes fail with a given error until reset to nullopt. put and peek reach
 * the map without the failure switches or the store counter, so a test can set up and inspect
 * state behind the code it checks.
 */
#include "platform/fake/memory_key_store.h"

namespace tavlo::platform::fake {

core::Result<std::optional<std::string>, KeyStoreError> MemoryKeyStore::read_secret(
    std::string_view service, std::string_view account) {
  std::lock_guard g(mu_);
  // A set read failure wins even when the item exists.
  if (read_failure_) return core::Err(*read_failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  // A missing item is a success holding an empty optional, not an error.
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

core::Result<void, KeyStoreError> MemoryKeyStore::store_secret(std::string_view service,
                                                               std::string_view account,
                                                               std::string_view secret) {
  std::lock_guard g(mu_);
  // Counted before the failure check, so a failed store still counts.
  ++store_calls_;
  if (store_failure_) return core::Err(*store_failure_);
  // A second store under the same pair replaces the first secret.
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

core::Result<void, KeyStoreError> MemoryKeyStore::delete_secret(std::string_view service,
                                                                std::string_view account) {
  std::lock_guard g(mu_);
  if (delete_failure_) return core::Err(*delete_failure_);
  // Erasing a missing item succeeds too.
  items_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryKeyStore::fail_reads(std::optional<KeyStoreError> error) {
  std::lock_guard g(mu_);
  read_failure_ = std::move(error);
}

void MemoryKeyStore::fail_stores(std::optional<KeyStoreError> error) {
  std::lock_guard g(mu_);
  store_failure_ = std::move(error);
}

void MemoryKeyStore::fail_deletes(std::optional<KeyStoreError> error) {
  std::lock_guard g(mu_);
  delete_failure_ = std::move(error);
}

void MemoryKeyStore::put(std::string_view service, std::string_view account,
                         std::string_view secret) {
  std::lock_guard g(mu_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
}

std::optional<std::string> MemoryKeyStore::peek(std::string_view service,
                                                std::string_view account) const {
  std::lock_guard g(mu_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int MemoryKeyStore::store_calls() const {
  std::lock_guard g(mu_);
  return store_calls_;
}

}  // namespace tavlo::platform::fake
