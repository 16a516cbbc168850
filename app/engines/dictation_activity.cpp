/*
 * Keeps the controller's DictationActivity callbacks in a runtime part under a mutex. Each query
 * copies them out, calls the callback without the lock and answers false or 0 when that callback
 * is empty.
 */
#include "app/engines/dictation_activity.h"

#include <mutex>

#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey::imp {

namespace {

struct ActivityPart {
  std::mutex mu;
  DictationActivity activity;
};

// A copy, so that no lock is held while the controller is asked.
DictationActivity activity() {
  auto part = runtime::part<ActivityPart>();
  std::lock_guard lock(part->mu);
  return part->activity;
}

}  // namespace

void connect_dictation_activity(DictationActivity given) {
  auto part = runtime::part<ActivityPart>();
  std::lock_guard lock(part->mu);
  part->activity = std::move(given);
}

bool is_dictating() {
  const auto a = activity();
  // An empty callback counts as not dictating, so warm-ups proceed before the controller connects.
  return a.dictating && a.dictating();
}

bool ptt_was_used() {
  const auto a = activity();
  return a.ptt_used && a.ptt_used();
}

std::uint64_t last_idle_ms() {
  const auto a = activity();
  return a.last_idle_ms ? a.last_idle_ms() : 0;
}

std::uint64_t activity_now_ms() {
  const auto a = activity();
  return a.now_ms ? a.now_ms() : 0;
}

}  // namespace tavlo::app::hotkey::imp
