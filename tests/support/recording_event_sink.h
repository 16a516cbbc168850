// An event sink that keeps every event it is given, for tests to inspect or wait for.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/event_sink.h"
#include "core/json/json.h"

namespace tavlo::test {

struct EmittedEvent {
  std::string window;  // the window's label, "kobu_bar" or "main"
  std::string event;
  core::json::Json payload;
};

class RecordingEventSink final : public app::base::EventSink {
 public:
  bool emit(app::base::Window window, std::string_view event, const core::json::Json& payload) override {
    bool delivered;
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(app::base::window_label(window)), std::string(event), payload});
      delivered = delivering_;
    }
    cv_.notify_all();
    return delivered;
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Only the events of one name, in order.
  std::vector<EmittedEvent> named(std::string_view event) const {
    std::lock_guard lock(mu_);
    std::vector<EmittedEvent> out;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
                 [&](const EmittedEvent& e) { return e.event == event; });
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // What emit answers (the event is recorded either way): false plays a missing window.
  void set_delivering(bool delivering) {
    std::lock_guard lock(mu_);
    delivering_ = delivering;
  }

  // Waits until `done` holds for the events so far; false when `timeout` ran out.
  bool wait_until(const std::function<bool(const std::vector<EmittedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  // Waits until at least `count` events named `event` have been emitted.
  bool wait_for_count(std::string_view event, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_until(
        [&](const std::vector<EmittedEvent>& events) {
          return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const EmittedEvent& e) {
                   return e.event == event;
                 })) >= count;
        },
        timeout);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  bool delivering_ = true;
};

}  // namespace tavlo::test
