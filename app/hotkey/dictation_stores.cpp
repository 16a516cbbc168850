/*
 * Holds one process-wide DictationStores behind a mutex; install replaces it whole and each read
 * returns a copy taken under the lock.
 */
#include "app/hotkey/dictation_stores.h"

#include <mutex>

namespace tavlo::app::hotkey {
namespace {

std::mutex& stores_mu() {
  static std::mutex mu;
  return mu;
}
DictationStores& stores_slot() {
  static DictationStores stores;
  return stores;
}

}  // namespace

// Moving in the whole struct drops every previous accessor, including any left unset.
void install_dictation_stores(DictationStores stores) {
  std::lock_guard lock(stores_mu());
  stores_slot() = std::move(stores);
}

DictationStores dictation_stores() {
  std::lock_guard lock(stores_mu());
  return stores_slot();
}

}  // namespace tavlo::app::hotkey
