// Waiting, in real time, for something another thread or process brings about. Tests step
// their own clocks wherever they can; this is for the rest (threads, child processes, an X
// server), and the timeout only bounds a failing test, it asserts no timing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavlo::test {

// True as soon as `condition` holds, polled every few milliseconds; false when it still does
// not hold once `timeout` has passed. The default is generous because parallel tests share
// the machine's cores.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tavlo::test
