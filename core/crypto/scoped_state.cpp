/*
 * Holds the crypto cells in one process-wide swappable slot. cells() returns the slot's current
 * cells, and each ScopedCryptoState keeps the cells it installed and the ones it replaced, then
 * hands both back to end_scope in its destructor.
 */
#include "core/crypto/scoped_state.h"

#include "core/crypto/cells.h"
#include "core/swappable_slot.h"

namespace tavlo::core::crypto {
namespace {

SwappableSlot<CryptoCells>& slot() {
  // Allocated once with new and never deleted, so the slot is still there during static
  // destruction.
  static auto* s = new SwappableSlot<CryptoCells>();
  return *s;
}

}  // namespace

void CryptoCells::clear() {
  data_key.state.store(DataKeyCell::kUnset, std::memory_order_release);
  data_key.key.fill(0);
  {
    std::lock_guard g(locks.mu);
    locks.labels.clear();
  }
  std::lock_guard g(issues.mu);
  issues.pairs.clear();
}

CryptoCells& cells() { return slot().current(); }

ScopedCryptoState::ScopedCryptoState() {
  auto [installed, previous] = slot().begin_scope();
  installed_ = installed;
  previous_ = previous;
}

ScopedCryptoState::~ScopedCryptoState() { slot().end_scope(installed_, previous_); }

}  // namespace tavlo::core::crypto
