// Events from the core to the windows. Each window label has its own subscribers (one per
// open event stream); an event emitted to a label reaches only that label's streams.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

    // For a reader that waits on many subscriptions at once: `wake` is called (briefly, with
    // the subscription's lock held) whenever a message is queued or the subscription closes;
    // take() then hands over everything queued. An empty function stops the calls.
    void set_wake(std::function<void()> wake);
    struct Taken {
      std::deque<std::string> messages;
      bool closed = false;
    };
    Taken take();

   private:
    friend class EventHub;
    void push(std::string message);

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    std::function<void()> wake_;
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
