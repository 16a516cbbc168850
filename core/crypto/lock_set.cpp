/*
 * Keeps the lock set as labels in the current cells, each call under the set's mutex; locking a
 * label twice leaves one entry, and unlocking an absent label changes nothing.
 */
#include "core/crypto/lock_set.h"

#include <mutex>
#include <string>

#include "core/crypto/cells.h"

namespace tavlo::core::crypto {

void lock_store(std::string_view label) {
  auto& s = cells().locks;
  std::lock_guard g(s.mu);
  s.labels.emplace(label);
}

void unlock_store(std::string_view label) {
  auto& s = cells().locks;
  std::lock_guard g(s.mu);
  s.labels.erase(std::string(label));
}

bool is_locked(std::string_view label) {
  auto& s = cells().locks;
  std::lock_guard g(s.mu);
  return s.labels.count(std::string(label)) != 0;
}

}  // namespace tavlo::core::crypto
