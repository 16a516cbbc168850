#include "app/base/threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/base/panic.h"

namespace tavlo::app::base {

struct Threads::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable ended;
  std::size_t running = 0;
  std::stop_source stop;

  // One thread fewer, and waiters told.
  void count_out() {
    std::lock_guard lock(mu);
    --running;
    ended.notify_all();
  }
};

Threads::Threads() : shared_(std::make_shared<Shared>()) {}

void Threads::spawn(std::function<void(std::stop_token)> body) {
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->running;
  }
  // A thread the system cannot start is counted out again before the caller hears of it;
  // otherwise every later wait would wait for a thread that never ran.
  struct Uncount {
    Shared* s;
    ~Uncount() {
      if (s != nullptr) s->count_out();
    }
  } uncount{shared_.get()};
  std::thread([shared = shared_, body = std::move(body)]() mutable {
    // Counted out however the body ends, a panic included, and only after the body and what
    // it holds are gone: a waiter that sees the count fall finds nothing of the thread left.
    struct CountOut {
      Shared& s;
      ~CountOut() { s.count_out(); }
    } counted{*shared};
    {
      auto job = std::move(body);
      const std::stop_token token = shared->stop.get_token();
      run_guarded(PanicScope::EndThread, [&] { job(token); });
    }
  }).detach();
  uncount.s = nullptr;
}

void Threads::spawn(std::function<void()> body) {
  spawn([body = std::move(body)](std::stop_token) { body(); });
}

std::stop_token Threads::stop_token() const { return shared_->stop.get_token(); }
void Threads::request_stop() { shared_->stop.request_stop(); }
bool Threads::stop_requested() const { return shared_->stop.stop_requested(); }

bool Threads::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->ended.wait_for(lock, timeout, [&] { return shared_->running == 0; });
}

std::size_t Threads::running() const {
  std::lock_guard lock(shared_->mu);
  return shared_->running;
}

}  // namespace tavlo::app::base
