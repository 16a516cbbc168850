/*
 * Gives access to the tasks through the task slot and runs the reminder pass. add_task_and_save
 * works inside with() instead of mutate(): it saves on its own and, when the save fails, pops only
 * the appended task rather than restoring a whole copy of the store. The reminder pass reads the
 * due reminder under the lock, releases it, and then emits to the overlay. A runtime once-cell
 * holds the reminder hook, which lets commands start that same pass.
 */
#include "app/hub/tasks.h"

#include <chrono>
#include <string>

#include "app/base/events.h"
#include "app/base/once_cell.h"
#include "app/hub/app_handle.h"
#include "app/hub/periodic.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/text/unicode.h"

namespace tavlo::app::tasks {

using core::json::Json;

namespace {

// A runtime part, so each runtime has its own hook; the once-cell keeps the first value set.
struct ReminderHookCell {
  base::OnceCell<ReminderHook> hook;
};

}  // namespace

std::vector<TaskItem> list_tasks() {
  // Copies the items out under the lock.
  return hub::tasks_slot().with([](TaskStore& s) { return s.items; }).value_or(std::vector<TaskItem>{});
}

std::optional<TaskItem> add_task_entry(TaskStore& store, std::string_view text, std::uint64_t created_ts) {
  const auto trimmed = core::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // add answers a pointer; a null one is checked before it is copied.
  const auto* task = store.add(std::string(trimmed), created_ts);
  if (!task) return std::nullopt;
  return *task;
}

std::optional<TaskItem> add_task_and_save(std::string_view text) {
  auto& slot = hub::tasks_slot();
  auto added = slot.with([&](TaskStore& s) -> std::optional<TaskItem> {
    // Checked first so the missing-id case logs before add is tried.
    if (!s.next_id()) {
      runtime::log_line("[kobu] failed to save task: no task id is left");
      return std::nullopt;
    }
    auto task = add_task_entry(s, text, runtime::unix_now());
    if (!task) return std::nullopt;
    if (auto saved = s.save(slot.path()); !saved) {
      // A task the user cannot get back after a restart is not reported as added.
      runtime::log_line("[kobu] failed to save task: " + saved.error().text());
      // Relies on add having appended the new task at the end of items.
      s.items.pop_back();
      return std::nullopt;
    }
    return task;
  });
  // added is an optional inside an optional; an empty outer one means the store is not loaded, and
  // both cases collapse to nullopt.
  return added ? *added : std::nullopt;
}

Json reminder_payload(std::uint64_t now) {
  auto payload = hub::tasks_slot().with([&](TaskStore& s) -> Json {
    const auto due = s.due_reminders(now);
    if (due.empty()) return Json(nullptr);
    Json first = Json::object();
    // Only the front entry of due_reminders is sent, with its id and text.
    first["id"] = due.front()->id;
    first["text"] = due.front()->text;
    return first;
  });
  return payload ? std::move(*payload) : Json(nullptr);
}

void check_reminders() {
  const auto app = hub::app_handle();
  if (!app) return;
  // The task lock is released before the emit: no lock is held across an event.
  const Json payload = reminder_payload(runtime::unix_now());
  (void)app->emit(base::Window::Overlay, event::kReminder, payload);
}

void set_reminder_hook(ReminderHook hook) { runtime::part<ReminderHookCell>()->hook.set(hook); }

void run_reminder_hook() {
  // Checks both an unset cell and a null function pointer.
  if (const auto* hook = runtime::part<ReminderHookCell>()->hook.get(); hook && *hook) (*hook)();
}

void reminder_loop(std::stop_token stop) {
  // Repeats until the stop token asks to stop.
  hub::repeat_every(stop, std::chrono::seconds(kReminderPeriodSecs), [] { check_reminders(); });
}

core::storage::IoStatus persist_store() { return hub::tasks_slot().persist(); }
core::storage::IoStatus reset_store() { return hub::tasks_slot().reset(); }

}  // namespace tavlo::app::tasks
