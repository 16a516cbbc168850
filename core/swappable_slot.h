// A process-wide slot whose contents a scope can swap for fresh, empty ones and put back at its
// end: tests start every case from an empty state this way, and the runtime installs its own.
// Readers pay one acquire load of a pointer.
//
// The rule: a scope begins and ends while no other thread uses the slot. Scopes end innermost
// first. A reader that breaks the rule does not crash: the contents a scope leaves behind are
// never freed but kept for the next scope, so a pointer loaded just before a swap stays valid
// (it may then read the next scope's values). For the same reason the slot itself is made with
// `new` on first use and never destroyed.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace tavlo::core {

// `State` is default-constructible (empty) and has `clear()`, which empties it again.
template <class State>
class SwappableSlot {
 public:
  SwappableSlot() = default;
  SwappableSlot(const SwappableSlot&) = delete;
  SwappableSlot& operator=(const SwappableSlot&) = delete;

  State& current() const { return *current_.load(std::memory_order_acquire); }

  // Makes empty contents current; returns them and what they replaced, for `end_scope`.
  std::pair<State*, State*> begin_scope() {
    State* fresh = take_spare();
    State* previous = current_.exchange(fresh, std::memory_order_acq_rel);
    return {fresh, previous};
  }

  void end_scope(State* fresh, State* previous) {
    State* expected = fresh;
    if (!current_.compare_exchange_strong(expected, previous, std::memory_order_acq_rel)) {
      // Putting `previous` back now would bring back contents a later scope has retired.
      std::fprintf(stderr, "fatal: scoped state ended out of order\n");
      std::abort();
    }
    std::lock_guard lock(spare_mutex_);
    spares_.push_back(fresh);
  }

 private:
  State* take_spare() {
    {
      std::lock_guard lock(spare_mutex_);
      if (!spares_.empty()) {
        State* s = spares_.back();
        spares_.pop_back();
        s->clear();
        return s;
      }
    }
    return new State();
  }

  State process_default_;
  std::atomic<State*> current_{&process_default_};
  std::mutex spare_mutex_;
  std::vector<State*> spares_;  // owned, never freed (see the rule above)
};

}  // namespace tavlo::core
