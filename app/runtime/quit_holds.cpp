/*
 * Counts live holds in one Count part per runtime; each QuitHold keeps the Count it raised, so its
 * destructor lowers and signals that same count even after another runtime became current.
 */
#include "app/runtime/quit_holds.h"

#include <condition_variable>
#include <mutex>

#include "app/runtime/runtime.h"

namespace tavlo::app::runtime {

struct QuitHold::Count {
  std::mutex mu;
  std::condition_variable released;
  unsigned held = 0;
};

QuitHold::QuitHold() : count_(part<Count>()) {
  std::lock_guard lock(count_->mu);
  ++count_->held;
}

QuitHold::~QuitHold() {
  {
    std::lock_guard lock(count_->mu);
    --count_->held;
  }
  count_->released.notify_all();
}

bool quit_held() {
  const auto count = part<QuitHold::Count>();
  std::lock_guard lock(count->mu);
  return count->held > 0;
}

bool wait_for_quit_holds(std::chrono::milliseconds limit) {
  const auto count = part<QuitHold::Count>();
  std::unique_lock lock(count->mu);
  // False when the limit passes with holds left; the predicate also sees through spurious
  // wake-ups.
  return count->released.wait_for(lock, limit, [&] { return count->held == 0; });
}

}  // namespace tavlo::app::runtime
