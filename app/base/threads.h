// Counted threads. Every body runs on a detached thread of its own under the panic guard, is
// handed a stop token, and is counted until it ends, so that the owner can ask its threads to
// stop and wait for them (a test that ends, a runtime that is replaced) instead of sleeping.
// The threads share the counter with their owner, so an owner that goes away first leaves
// nothing dangling.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace tavlo::app::base {

class Threads {
 public:
  Threads();
  // Copies are handles on the same set of threads: they count, stop and wait together.

  // Starts `body` on a thread of its own; an escaping exception ends only that thread. Throws
  // std::system_error, leaving the count as it was, when the system cannot start a thread.
  void spawn(std::function<void(std::stop_token)> body);
  void spawn(std::function<void()> body);

  // The token every body was handed; stop is requested once and for all.
  std::stop_token stop_token() const;
  void request_stop();
  bool stop_requested() const;

  // Waits until every thread started here has ended; false when `timeout` ran out first.
  bool wait_idle(std::chrono::milliseconds timeout) const;
  std::size_t running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavlo::app::base
