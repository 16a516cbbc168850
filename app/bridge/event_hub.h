// Events from the core to the windows. Each window label has its own subscribers (one per
// open event stream); an event emitted to a label reaches only that label's streams.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace tavlo::app::bridge {

class EventHub {
 public:
  class Subscription {
   public:
    // Waits up to `timeout_ms` for the next message (a complete server-sent-events frame);
    // nothing on time-out or after close.
    std::optional<std::string> next(int timeout_ms);
    void close();

   private:
    friend class EventHub;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
  };

  std::shared_ptr<Subscription> subscribe(const std::string& window);
  void unsubscribe(const std::string& window, const std::shared_ptr<Subscription>& sub);

  // Sends {"event": name, "payload": payload} to every stream of `window`. Returns false
  // when no stream of that window is open.
  bool emit(const std::string& window, std::string_view event, const core::json::Json& payload);

  void close_all();

 private:
  std::mutex mu_;
  std::multimap<std::string, std::shared_ptr<Subscription>> subs_;
};

}  // namespace tavlo::app::bridge
