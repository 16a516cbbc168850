/*
 * Counts the threads started through run_detached in one process-wide counter, so tests can wait
 * for them. The count rises before the thread is spawned and falls in a guard's destructor when
 * the body ends, waking any waiter.
 */
#include "app/hotkey/background.h"

#include <condition_variable>
#include <mutex>

#include "app/hotkey/controller.h"

namespace tavlo::app::hotkey::imp {

namespace {

struct Running {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;
};

// A function-local static, built on first use and shared by every caller.
Running& running() {
  static Running r;
  return r;
}

// Counts the thread out however its body ends.
struct CountedOut {
  ~CountedOut() {
    std::lock_guard lock(running().mu);
    --running().count;
    running().cv.notify_all();
  }
};

}  // namespace

void run_detached(std::function<void()> body) {
  {
    // Counted before spawning, so a wait begun right after run_detached returns cannot see zero
    // too early.
    std::lock_guard lock(running().mu);
    ++running().count;
  }
  spawn_detached([body = std::move(body)] {
    CountedOut counted;
    body();
  });
}

#ifdef TAVLO_TEST_HOOKS
bool wait_for_detached_threads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(running().mu);
  return running().cv.wait_for(lock, timeout, [] { return running().count == 0; });
}
#endif

}  // namespace tavlo::app::hotkey::imp
