/*
 * Keeps the data key in the cell that cells() returns, so it follows the innermost
 * ScopedCryptoState. set_data_key moves the cell from unset through writing to set once only, and
 * current_key copies the key only after it reads set.
 */
#include "core/crypto/data_key.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/crypto/cells.h"

namespace tavlo::core::crypto {
namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "fatal: %s\n", message);
  std::abort();
}

}  // namespace

Key random_key() {
  Key k;
  if (!fill_random(k.data(), k.size())) fatal("system RNG unavailable");
  return k;
}

void set_data_key(const Key& key) {
  auto& c = cells().data_key;
  int expected = DataKeyCell::kUnset;
  // The compare-exchange lets just one caller claim an unset cell; a second caller, even one
  // racing the first, finds writing or set and stops the process.
  if (!c.state.compare_exchange_strong(expected, DataKeyCell::kWriting, std::memory_order_acq_rel))
    fatal("data key initialized twice");
  c.key = key;
  // The release store publishes the copied bytes, so a reader whose acquire load sees set also
  // sees the whole key, never half of it.
  c.state.store(DataKeyCell::kSet, std::memory_order_release);
}

std::optional<Key> current_key() {
  auto& c = cells().data_key;
  if (c.state.load(std::memory_order_acquire) != DataKeyCell::kSet) return std::nullopt;
  return c.key;
}

}  // namespace tavlo::core::crypto
