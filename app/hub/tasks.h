// Tasks and reminders as the rest of the application reaches them: through the task store's
// slot (todos.json, label "tasks"). A reminder is a task with a due time; the reminder pass
// tells the overlay which one is due now ("kobu://flowbar/reminder", {id, text} or null).
//
// The hub's commands, the voice actions ("new task", the reminder card) and the typed-command
// window all add through here. A change whose save fails is undone and not reported made (see
// hub::StoreSlot::mutate); the store writer's storage issue tells the user why.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/storage/io_error.h"
#include "core/tasks/task_store.h"

namespace tavlo::app::tasks {

using core::tasks::TaskItem;
using core::tasks::TaskStore;

// Every task in list order; empty while the store is not loaded.
std::vector<TaskItem> list_tasks();

// Appends an open task with the text trimmed of white space at both ends and the next id;
// nothing when the trimmed text is empty or no id is left. Does not save: the caller holds the
// task slot's lock (inside hub::tasks_slot().with or mutate) and saves.
std::optional<TaskItem> add_task_entry(TaskStore& store, std::string_view text, std::uint64_t created_ts);

// add_task_entry at the current time, then saves todos.json. Nothing when the store is not
// loaded, the text is blank, no id is left or the save failed: the last two log
// "[kobu] failed to save task: {}", and a task whose save failed is taken out again.
std::optional<TaskItem> add_task_and_save(std::string_view text);

// The reminder pass: emits "kobu://flowbar/reminder" to the overlay with {id, text} of the
// earliest due reminder now, or null when none is due (also while the store is not loaded).
// Emits nothing before start-up has stored the application handle.
void check_reminders();
// What the pass would emit at `now`: null or {"id", "text"}.
core::json::Json reminder_payload(std::uint64_t now);

// The reminder hook: run after a change that may bring a reminder due or take one away
// (set_task_done, acknowledge_reminder, confirm_pending_reminder), once the change is saved
// and the task lock released. Start-up sets it to check_reminders; the first hook set wins,
// and running it while unset does nothing.
using ReminderHook = void (*)();
void set_reminder_hook(ReminderHook hook);
void run_reminder_hook();

// The reminder loop's body: sleep 15 s, a reminder pass, for as long as the runtime lives.
inline constexpr std::uint64_t kReminderPeriodSecs = 15;
void reminder_loop(std::stop_token stop);

// Recovery of todos.json (see hub::StoreSlot::persist and reset).
core::storage::IoStatus persist_store();
core::storage::IoStatus reset_store();

}  // namespace tavlo::app::tasks
