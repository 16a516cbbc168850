/*
 * Keeps the current Controller in a mutex-guarded shared_ptr slot: controller() creates a default
 * one on first use, and install swaps in a fresh one and retires the old. Start-up's stores write
 * into the current Controller's once-set cells. Detached threads run under the panic guard, and
 * the counted variant holds its Controller and tracks its live threads for wait_for_threads.
 */
#include "app/hotkey/controller.h"

#include <cstdio>
#include <thread>

#include "app/shell/panic.h"

namespace tavlo::app::hotkey::imp {
namespace {

std::mutex& current_mu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Controller>& current_slot() {
  static std::shared_ptr<Controller> current;
  return current;
}

}  // namespace

void OpenerLatch::finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

void OpenerLatch::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return finished_; });
}

bool OpenerLatch::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

std::shared_ptr<Controller> controller() {
  std::lock_guard lock(current_mu());
  auto& slot = current_slot();
  // A default Services keeps the system clock and sleeper and leaves every other service null.
  if (!slot) slot = std::make_shared<Controller>(Services{});
  return slot;
}

std::shared_ptr<Controller> install(Services services) {
  auto fresh = std::make_shared<Controller>(std::move(services));
  std::shared_ptr<Controller> old;
  {
    std::lock_guard lock(current_mu());
    old = std::exchange(current_slot(), fresh);
  }
  // Flagged after the lock is released; callers still holding the old pointer keep a live object,
  // only marked retired.
  if (old) old->retired = true;
  return fresh;
}

void store_app_handle(std::shared_ptr<platform::EventSink> app) {
  controller()->app_handle.set(std::move(app));
}

void set_start_instant() {
  auto c = controller();
  // The instant comes from the services clock, so an installed test clock sets it.
  c->start_instant.set(c->services.clock->now());
}

void store_ptt_binding(PttBinding binding) { controller()->ptt_binding.set(binding); }

void store_keyboard_layout(std::shared_ptr<const platform::KeyboardLayout> layout) {
  controller()->keyboard_layout.set(std::move(layout));
}

void create_state_machine() {
  auto c = controller();
  std::lock_guard lock(c->machine_mu);
  // Only the first call creates the machine; later calls leave the existing one untouched.
  if (!c->machine) c->machine.emplace();
}

std::shared_ptr<platform::EventSink> app_handle(const Controller& c) {
  const auto* app = c.app_handle.get();
  return app ? *app : nullptr;
}

std::uint64_t now_ms(const Controller& c) {
  const auto* start = c.start_instant.get();
  if (start == nullptr) return 0;
  const auto since = c.services.clock->now() - *start;
  // A clock reading at or before the start instant gives 0 instead of a wrapped unsigned value.
  if (since.count() <= 0) return 0;
  // The nanosecond count is truncated to whole milliseconds: 2,500,999,999 ns gives 2500.
  return static_cast<std::uint64_t>(since.count() / 1'000'000);
}

std::uint64_t now_ms() { return now_ms(*controller()); }

void log_line(const Controller& c, const std::string& line) {
  if (c.services.log) {
    c.services.log(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void spawn_detached(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    shell::run_guarded(shell::PanicScope::EndThread, body);
  }).detach();
}

void spawn_detached(const std::shared_ptr<Controller>& c, std::function<void()> body) {
  {
    std::lock_guard lock(c->threads_mu);
    // Incremented before the thread exists, so wait_for_threads cannot return true before the body
    // has even started.
    ++c->running_threads;
  }
  // Capturing c by shared_ptr keeps this Controller alive until the thread ends, even after
  // install replaced it.
  std::thread([c, body = std::move(body)] {
    shell::run_guarded(shell::PanicScope::EndThread, body);
    std::lock_guard lock(c->threads_mu);
    --c->running_threads;
    c->threads_cv.notify_all();
  }).detach();
}

bool wait_for_threads(Controller& c, std::chrono::milliseconds timeout) {
  std::unique_lock lock(c.threads_mu);
  // The predicate is rechecked on every wake-up; the result is false when the time-out passed with
  // threads still counted.
  return c.threads_cv.wait_for(lock, timeout, [&] { return c.running_threads == 0; });
}

}  // namespace tavlo::app::hotkey::imp
