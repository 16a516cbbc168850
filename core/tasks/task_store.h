// The user's tasks and reminders (todos.json, label "tasks"). A reminder is a task with a due
// time, optionally repeating daily or weekly; completing or acknowledging a repeating one moves
// it on by one period instead of closing it. The store also counts completions for the monthly
// statistics. Plain data: the owner keeps it under a mutex and saves after every change.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/storage/io_error.h"

namespace tavlo::core::tasks {

inline constexpr std::string_view kFileName = "todos.json";
inline constexpr std::string_view kLabel = "tasks";

enum class Recurrence { Daily, Weekly };

// Seconds between two occurrences.
std::uint64_t period_secs(Recurrence r);

struct TaskItem {
  std::uint64_t id = 0;
  std::string text;
  bool done = false;
  std::uint64_t created_ts = 0;
  std::optional<std::uint64_t> due_ts;
  bool acknowledged = false;
  std::optional<Recurrence> recurrence;

  static TaskItem from_json(const json::ObjectReader& r);
  // The stored object and the hub's reply object alike (pretty or compact is the writer's
  // choice); `due_ts` and `recurrence` are written as null when absent.
  json::Json to_json() const;

  bool operator==(const TaskItem&) const = default;
};

struct TaskStore {
  std::vector<TaskItem> items;
  std::uint64_t lifetime_completed = 0;
  std::vector<std::uint64_t> completion_log;

  static TaskStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;

  // Never fails: a missing, locked or unparsable file gives an empty store.
  static TaskStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // One more than the largest id, 0 when empty; nothing once the largest id is the maximum
  // (core/next_id.h).
  std::optional<std::uint64_t> next_id() const;
  // Appends a new open task (no due time, not acknowledged, not repeating) with next_id();
  // null and no change when no id is left.
  TaskItem* add(std::string text, std::uint64_t now);

  // Operations on the first task with `id`; each returns whether such a task exists.
  // Completing counts one completion (lifetime and log, stamped `now`); reopening a done task
  // takes that completion back, count and log entry alike, so toggling counts nothing.
  bool set_done(std::uint64_t id, bool done, std::uint64_t now);
  bool acknowledge(std::uint64_t id);
  bool set_due(std::uint64_t id, std::optional<std::uint64_t> due_ts);
  bool set_recurrence(std::uint64_t id, std::optional<Recurrence> recurrence);
  // Removes every task with `id`.
  bool remove(std::uint64_t id);
  // Moves an open task so that it becomes the open task with index `new_index` (done tasks
  // are not counted), or the last task of the list when the index is past the open ones.
  bool reorder(std::uint64_t id, std::uint64_t new_index);

  // Open, unacknowledged tasks due at or before `now`, by due time (ties in list order).
  // Pointers into `items`: valid until the store changes.
  std::vector<const TaskItem*> due_reminders(std::uint64_t now) const;

  bool operator==(const TaskStore&) const = default;
};

}  // namespace tavlo::core::tasks

namespace tavlo::core::json {
template <>
struct EnumNames<tasks::Recurrence> {
  static constexpr std::array names{std::pair{tasks::Recurrence::Daily, std::string_view("daily")},
                                    std::pair{tasks::Recurrence::Weekly, std::string_view("weekly")}};
};
}  // namespace tavlo::core::json
