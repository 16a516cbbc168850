/*
 * Keeps DictationStores and its mutex in the StoresPart that runtime::part returns; install
 * replaces it whole and each read copies it under that mutex.
 */
#include "app/hotkey/finalisation/dictation_stores.h"

#include <mutex>

#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey {
namespace {

struct StoresPart {
  std::mutex mu;
  DictationStores stores;
};

// Both accessors fetch the same StoresPart, so the lock guards the stores beside it.
std::mutex& stores_mu() { return runtime::part<StoresPart>()->mu; }
DictationStores& stores_slot() { return runtime::part<StoresPart>()->stores; }

}  // namespace

void install_dictation_stores(DictationStores stores) {
  std::lock_guard lock(stores_mu());
  stores_slot() = std::move(stores);
}

DictationStores dictation_stores() {
  std::lock_guard lock(stores_mu());
  return stores_slot();
}

}  // namespace tavlo::app::hotkey
