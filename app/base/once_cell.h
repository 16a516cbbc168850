// A process-wide value set once: the first value stored wins, later ones are dropped, and a
// reader that comes before the first store sees nothing.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tavlo::app::base {

template <class T>
class OnceCell {
 public:
  // True when this call stored the value; false when one was already there.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value, or null before it was set. The value never changes once set.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

  // The value, storing `fallback` first when nothing was set yet.
  const T& get_or_set(T fallback) {
    if (const T* v = get()) return *v;
    set(std::move(fallback));
    return *get();
  }

 private:
  std::mutex mu_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace tavlo::app::base
