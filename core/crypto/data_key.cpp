#include "core/crypto/data_key.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/crypto/test_hooks.h"

namespace tavlo::core::crypto {
namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "fatal: %s\n", message);
  std::abort();
}

enum : int { kUnset = 0, kWriting = 1, kSet = 2 };

struct DataKeyCell {
  std::atomic<int> state{kUnset};
  Key key{};
};

// The one accessor of the slot.
DataKeyCell& cell() {
  static DataKeyCell c;
  return c;
}

}  // namespace

Key random_key() {
  Key k;
  if (!fill_random(k.data(), k.size())) fatal("system RNG unavailable");
  return k;
}

void set_data_key(const Key& key) {
  auto& c = cell();
  int expected = kUnset;
  if (!c.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel))
    fatal("data key initialized twice");
  c.key = key;
  c.state.store(kSet, std::memory_order_release);
}

std::optional<Key> current_key() {
  auto& c = cell();
  if (c.state.load(std::memory_order_acquire) != kSet) return std::nullopt;
  return c.key;
}

#ifdef TAVLO_TEST_HOOKS
void reset_data_key_for_tests() {
  auto& c = cell();
  c.state.store(kUnset, std::memory_order_release);
  c.key.fill(0);
}
#endif

}  // namespace tavlo::core::crypto
