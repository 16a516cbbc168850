/*
 * Records every emitted event under one mutex and wakes waiters through a condition variable, so a
 * test thread can block in wait_until or wait_for_count until events emitted on other threads
 * satisfy its predicate. events and named return copies, so callers read a snapshot without
 * holding the lock.
 */
#include "platform/fake/recording_event_sink.h"

#include <algorithm>

namespace tavlo::platform {

bool RecordingEventSink::emit(const std::string& window, const std::string& event,
                              const core::json::Json& payload) {
  bool delivered;
  {
    std::lock_guard lock(mu_);
    events_.push_back({window, event, payload});
    // Read under the same lock as the push, so the answer matches the setting at the moment this
    // event was recorded.
    delivered = delivering_;
  }
  // Notified after the lock is released; every waiter wakes and rechecks its own predicate.
  cv_.notify_all();
  return delivered;
}

std::vector<EmittedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<EmittedEvent> RecordingEventSink::named(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const EmittedEvent& e) { return e.event == event; });
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

void RecordingEventSink::set_delivering(bool delivering) {
  std::lock_guard lock(mu_);
  delivering_ = delivering;
}

bool RecordingEventSink::wait_until(
    const std::function<bool(const std::vector<EmittedEvent>&)>& done,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate runs while mu_ is held, so `done` must not call this sink's locking methods. It
  // is checked before the first wait, so a condition that already holds returns at once.
  return cv_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool RecordingEventSink::wait_for_count(const std::string& event, std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<EmittedEvent>& events) {
        // Recounts on each wake: with count 2 and events a, b, a, waiting for a succeeds on the
        // third emit.
        return static_cast<std::size_t>(std::count_if(
                   events.begin(), events.end(),
                   [&](const EmittedEvent& e) { return e.event == event; })) >= count;
      },
      timeout);
}

}  // namespace tavlo::platform
