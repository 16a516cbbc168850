// Hand-over between threads: an unbounded channel whose receiver learns when every sender is
// gone, and a join handle that carries a thread's result. Captures and recordings use them for
// their start, stop and frozen signals.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tavlo::audio {

// The message of a channel that only signals.
struct Unit {};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (or this sender was moved from); the message is dropped.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_all();
    return true;
  }

  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a message arrives; empty once every sender is gone and nothing is queued.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (s_->queue.empty()) return std::nullopt;
    T value = std::move(s_->queue.front());
    s_->queue.pop_front();
    return value;
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A thread whose body returns an optional result. An exception escaping the body is reported
// on standard error and reads as no result, so a joiner never sees half a value.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
      if (thread_.joinable()) thread_.join();
      thread_ = std::move(o.thread_);
      result_ = std::move(o.result_);
    }
    return *this;
  }
  ~JoinHandle() {
    if (thread_.joinable()) thread_.join();
  }

  template <class Body>
  static JoinHandle spawn(const char* what, Body body) {
    JoinHandle h;
    h.result_ = std::make_shared<std::optional<T>>();
    h.thread_ = std::thread([what, result = h.result_, body = std::move(body)]() mutable {
      try {
        *result = body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[tavlo-audio] %s thread panicked: %s\n", what, e.what());
      } catch (...) {
        std::fprintf(stderr, "[tavlo-audio] %s thread panicked\n", what);
      }
    });
    return h;
  }

  bool joinable() const { return thread_.joinable(); }

  std::optional<T> join() {
    if (!thread_.joinable()) return std::nullopt;
    thread_.join();
    return std::move(*result_);
  }

  void detach() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::optional<T>> result_;
};

}  // namespace tavlo::audio
