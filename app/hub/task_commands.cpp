/*
 * Registers the hub's task commands. Each handler reads its arguments from the call, changes the
 * task store through the tasks slot's mutate(), and answers JSON. A false answer covers an unknown
 * id, an unloaded store and a save that failed and was undone. Adding goes through
 * tasks::add_task_and_save instead. Marking a task done or acknowledging a reminder runs the
 * reminder hook once mutate() has returned and released the lock.
 */
#include <string>

#include "app/hub/commands.h"
#include "app/hub/store_slots.h"
#include "app/hub/tasks.h"
#include "app/runtime/runtime.h"
#include "core/text/unicode.h"

namespace tavlo::app::hub {

namespace {
using bridge::Call;
using bridge::Reply;
using core::json::Json;
using core::tasks::Recurrence;
using core::tasks::TaskItem;
using core::tasks::TaskStore;
}  // namespace

void register_task_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_tasks", [](const Call&) -> Reply {
    Json out = Json::array();
    // list_tasks gives a copy, so the JSON is built without the lock held; an unloaded store gives
    // an empty array.
    for (const auto& task : tasks::list_tasks()) out.push_back(task.to_json());
    return out;
  });

  d.register_handler("add_task", [](const Call& call) -> Reply {
    const auto task = tasks::add_task_and_save(call.args.get<std::string>("text"));
    // Null when the text is blank, the store is not loaded, no id is left or the save failed.
    return task ? task->to_json() : Json(nullptr);
  });

  // Completing or reopening a task can bring a reminder due or end one: the overlay hears at
  // once, after the store's lock is released (the pass takes it again).
  d.register_handler("set_task_done", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto done = call.args.get<bool>("done");
    // found is false also when the save failed, so the hook runs only after a saved change. By
    // then mutate() has released the lock that the reminder pass takes again.
    const bool found = tasks_slot().mutate([&](TaskStore& s) { return s.set_done(id, done, runtime::unix_now()); });
    if (found) tasks::run_reminder_hook();
    return Json(found);
  });

  d.register_handler("edit_task", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto text = call.args.get<std::string>("text");
    // Blank text is refused before the lock is taken, and the stored text is the trimmed form, so
    // "  buy milk " becomes "buy milk".
    const auto trimmed = core::text::trim(text);
    if (trimmed.empty()) return Json(false);
    return Json(tasks_slot().mutate([&](TaskStore& s) {
      // The first task with the id is edited; false when no task has it.
      for (auto& task : s.items)
        if (task.id == id) {
          task.text = std::string(trimmed);
          return true;
        }
      return false;
    }));
  });

  d.register_handler("remove_task", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    return Json(tasks_slot().mutate([&](TaskStore& s) { return s.remove(id); }));
  });

  d.register_handler("reorder_task", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    // The index is passed on unchecked; what an out-of-range index does is left to
    // TaskStore::reorder.
    const auto index = call.args.get<std::size_t>("newIndex");
    return Json(tasks_slot().mutate([&](TaskStore& s) { return s.reorder(id, index); }));
  });

  d.register_handler("set_task_due", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    // An absent dueTs reaches set_due as nullopt.
    const auto due = call.args.optional<std::uint64_t>("dueTs");
    return Json(tasks_slot().mutate([&](TaskStore& s) { return s.set_due(id, due); }));
  });

  d.register_handler("set_task_recurrence", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto recurrence = call.args.optional<Recurrence>("recurrence");
    return Json(tasks_slot().mutate([&](TaskStore& s) { return s.set_recurrence(id, recurrence); }));
  });

  d.register_handler("acknowledge_reminder", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    // Same order as set_task_done: save, release the lock, then run the hook.
    const bool found = tasks_slot().mutate([&](TaskStore& s) { return s.acknowledge(id); });
    if (found) tasks::run_reminder_hook();
    return Json(found);
  });
}

}  // namespace tavlo::app::hub
