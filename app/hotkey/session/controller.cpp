/*
 * Implements the opener latch, the once-set stores and the small accessors over the current
 * runtime's Controller. Each store writes its OnceCell through controller(), and readers give null
 * or 0 while a cell is unset.
 */
#include "app/hotkey/session/controller.h"
#include "app/base/log.h"

#include <cstdio>


namespace tavlo::app::hotkey::imp {
// The flag is set under mu_ and the notify comes after the lock is released. A waiter tests
// finished_ under the same lock, so a wake-up cannot be missed.
void OpenerLatch::finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

void OpenerLatch::wait() {
  std::unique_lock lock(mu_);
  // The predicate returns at once if finish already ran and rides out spurious wake-ups.
  cv_.wait(lock, [&] { return finished_; });
}

bool OpenerLatch::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

std::shared_ptr<Controller> controller() { return runtime::part<Controller>(); }

void store_app_handle(std::shared_ptr<base::EventSink> app) {
  controller()->app_handle.set(std::move(app));
}

void set_start_instant() {
  auto c = controller();
  c->start_instant.set(c->services.clock->now());
}

void store_ptt_binding(PttBinding binding) { controller()->ptt_binding.set(binding); }

void store_keyboard_layout(std::shared_ptr<const platform::KeyboardLayout> layout) {
  controller()->keyboard_layout.set(std::move(layout));
}

void store_finalizer(std::shared_ptr<SessionFinalizer> finalizer) {
  controller()->finalizer_cell.set(std::move(finalizer));
}

void store_typed_command_runner(std::shared_ptr<TypedCommandRunner> runner) {
  controller()->typed_commands_cell.set(std::move(runner));
}

void create_state_machine() {
  auto c = controller();
  std::lock_guard lock(c->machine_mu);
  // Only the first call creates the machine; later calls keep the existing one.
  if (!c->machine) c->machine.emplace();
}

std::shared_ptr<base::EventSink> app_handle(const Controller& c) {
  const auto* app = c.app_handle.get();
  return app ? *app : nullptr;
}

std::uint64_t now_ms(const Controller& c) {
  const auto* start = c.start_instant.get();
  if (start == nullptr) return 0;
  // Clock values are nanoseconds. 2,500,000 ns since the start gives 2 ms, and a clock reading at
  // or before the start gives 0.
  const auto since = c.services.clock->now() - *start;
  if (since.count() <= 0) return 0;
  return static_cast<std::uint64_t>(since.count() / 1'000'000);
}

std::uint64_t now_ms() { return now_ms(*controller()); }

std::optional<std::string> target_app() {
  auto c = controller();
  std::lock_guard lock(c->target_app_mu);
  // Returned by value, so the caller holds no lock afterwards.
  return c->target_app;
}

void log_line(const Controller& c, const std::string& line) { base::write_log_line(c.services.log, line); }

void spawn_detached(const std::shared_ptr<Controller>& c, std::function<void()> body) {
  c->threads.spawn(std::move(body));
}

}  // namespace tavlo::app::hotkey::imp
