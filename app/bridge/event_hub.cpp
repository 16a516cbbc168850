/*
 * Fans server-sent-event frames out to per-window subscribers. emit builds one frame, takes a
 * snapshot of the window's subscriptions under the hub lock, and pushes to each one after
 * releasing it. Each Subscription guards its own queue. A reader either blocks in next() or
 * registers a wake callback and drains everything with take(). close() and close_all() only mark
 * subscriptions closed and wake their readers; removing a subscription from the hub is done
 * separately by unsubscribe.
 */
#include "app/bridge/event_hub.h"

#include <chrono>
#include <vector>

namespace tavlo::app::bridge {

std::optional<std::string> EventHub::Subscription::next(int timeout_ms) {
  std::unique_lock lock(mu_);
  // The predicate keeps spurious wakeups from returning early. Messages queued before close are
  // still handed out one by one, and nothing is returned once the queue is empty.
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  std::string msg = std::move(queue_.front());
  queue_.pop_front();
  return msg;
}

void EventHub::Subscription::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The wake callback runs under the lock, and waiters are notified after it is released.
    // notify_all is used because several next() callers may be waiting.
    if (wake_) wake_();
  }
  cv_.notify_all();
}

void EventHub::Subscription::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

EventHub::Subscription::Taken EventHub::Subscription::take() {
  std::lock_guard lock(mu_);
  Taken taken;
  taken.messages.swap(queue_);
  taken.closed = closed_;
  return taken;
}

// Enqueues even after close, and wakes one waiter because each message serves one reader.
void EventHub::Subscription::push(std::string message) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(message));
    if (wake_) wake_();
  }
  cv_.notify_one();
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(const std::string& window) {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  // A multimap, so one window can hold several streams at once.
  subs_.emplace(window, sub);
  return sub;
}

// Removes only this exact subscription and does not close it. If it is not registered, nothing
// happens.
void EventHub::unsubscribe(const std::string& window, const std::shared_ptr<Subscription>& sub) {
  std::lock_guard lock(mu_);
  auto [b, e] = subs_.equal_range(window);
  for (auto it = b; it != e; ++it)
    if (it->second == sub) {
      subs_.erase(it);
      break;
    }
}

// The frame is built once and copied into each queue. Pushing happens outside the hub lock, so
// wake callbacks never run while subscribe or emit is blocked. The return value reflects the
// snapshot taken here.
bool EventHub::emit(const std::string& window, std::string_view event, const core::json::Json& payload) {
  core::json::Json body;
  body["event"] = std::string(event);
  body["payload"] = payload;
  const std::string frame = "data: " + core::json::compact(body) + "\n\n";
  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard lock(mu_);
    auto [b, e] = subs_.equal_range(window);
    for (auto it = b; it != e; ++it) targets.push_back(it->second);
  }
  for (const auto& sub : targets) sub->push(frame);
  return !targets.empty();
}

// Subscriptions are closed but stay registered until each one is unsubscribed.
void EventHub::close_all() {
  std::vector<std::shared_ptr<Subscription>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [w, s] : subs_) all.push_back(s);
  }
  for (auto& s : all) s->close();
}

}  // namespace tavlo::app::bridge
