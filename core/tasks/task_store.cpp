/*
 * Implements the task list: JSON reading and writing, loading and saving through the common store
 * routines, and the changes made to the first task with a given id. Repeating reminders never
 * close; completing or acknowledging one pushes its due time on by one period and clears its
 * acknowledgement, so it fires again. Completions feed a lifetime counter and a time-stamped log,
 * which reopening a task winds back by one.
 */
#include "core/tasks/task_store.h"

#include <algorithm>

#include "core/json/nullable.h"
#include "core/next_id.h"
#include "core/saturating.h"
#include "core/storage/store_file.h"

namespace tavlo::core::tasks {

namespace {

TaskItem* find_first(std::vector<TaskItem>& items, std::uint64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [id](const TaskItem& t) { return t.id == id; });
  return it == items.end() ? nullptr : &*it;
}

// A recurrence with no due time does not repeat: there is no time to move on, so such a task
// completes and acknowledges like an ordinary one.
bool repeats(const TaskItem& t) { return t.recurrence && t.due_ts; }

void advance_one_period(TaskItem& t) {
  // Saturating, so a due time near the top of the range stays at the maximum instead of wrapping
  // to a long-past time; a daily task due at 1000 moves to 87400.
  t.due_ts = saturating_add(*t.due_ts, period_secs(*t.recurrence));
  t.acknowledged = false;
}

}  // namespace

// Any value other than Daily counts as weekly: 86,400 seconds is one day, 604,800 is seven.
std::uint64_t period_secs(Recurrence r) { return r == Recurrence::Daily ? 86'400 : 604'800; }

TaskItem TaskItem::from_json(const json::ObjectReader& r) {
  TaskItem t;
  t.id = r.required<std::uint64_t>("id");
  t.text = r.required<std::string>("text");
  t.done = r.required<bool>("done");
  t.created_ts = r.required<std::uint64_t>("created_ts");
  t.due_ts = r.optional<std::uint64_t>("due_ts");
  t.acknowledged = r.defaulted<bool>("acknowledged", false);
  t.recurrence = r.optional<Recurrence>("recurrence");
  return t;
}

json::Json TaskItem::to_json() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["text"] = text;
  j["done"] = done;
  j["created_ts"] = created_ts;
  j["due_ts"] = json::or_null(due_ts);
  j["acknowledged"] = acknowledged;
  j["recurrence"] = recurrence ? json::to_json(*recurrence) : json::Json(nullptr);
  return j;
}

TaskStore TaskStore::from_json(const json::ObjectReader& r) {
  TaskStore s;
  s.items = r.defaulted<std::vector<TaskItem>>("items", {});
  s.lifetime_completed = r.defaulted<std::uint64_t>("lifetime_completed", 0);
  s.completion_log = r.defaulted<std::vector<std::uint64_t>>("completion_log", {});
  return s;
}

json::Json TaskStore::to_json() const {
  json::Json j = json::Json::object();
  json::Json list = json::Json::array();
  for (const auto& t : items) list.push_back(t.to_json());
  j["items"] = std::move(list);
  j["lifetime_completed"] = lifetime_completed;
  j["completion_log"] = completion_log;
  return j;
}

TaskStore TaskStore::load(const std::filesystem::path& path) {
  return storage::load_store<TaskStore>(path, kLabel, TaskStore{});
}

storage::IoStatus TaskStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kLabel, *this);
}

std::optional<std::uint64_t> TaskStore::next_id() const {
  return id_after_largest(items, &TaskItem::id);
}

TaskItem* TaskStore::add(std::string text, std::uint64_t now) {
  const auto id = next_id();
  if (!id) return nullptr;
  TaskItem t;
  t.id = *id;
  t.text = std::move(text);
  t.created_ts = now;
  items.push_back(std::move(t));
  return &items.back();
}

bool TaskStore::set_done(std::uint64_t id, bool done, std::uint64_t now) {
  TaskItem* t = find_first(items, id);
  if (!t) return false;
  if (done) {
    if (repeats(*t)) {
      // A repeating reminder stays open; it moves on by exactly one period even when the
      // next occurrence is still in the past, so an overdue one fires again.
      advance_one_period(*t);
    } else if (t->done) {
      // Completing a task that is already done counts no second completion.
      return true;
    } else {
      t->done = true;
    }
    lifetime_completed = saturating_add(lifetime_completed, 1);
    completion_log.push_back(now);
    return true;
  }
  // Reopening an open task, a repeating one included, changes nothing and still reports that the
  // task exists.
  if (!t->done) return true;
  t->done = false;
  // Guarded so that a count loaded as 0 never wraps to the maximum.
  if (lifetime_completed > 0) --lifetime_completed;
  // The log keeps no task ids: the entry the last completion added stands for the one taken
  // back, which it is when a task is ticked and unticked again.
  if (!completion_log.empty()) completion_log.pop_back();
  return true;
}

bool TaskStore::acknowledge(std::uint64_t id) {
  TaskItem* t = find_first(items, id);
  if (!t) return false;
  if (repeats(*t)) {
    advance_one_period(*t);
  } else {
    t->acknowledged = true;
  }
  return true;
}

bool TaskStore::set_due(std::uint64_t id, std::optional<std::uint64_t> due_ts) {
  TaskItem* t = find_first(items, id);
  if (!t) return false;
  t->due_ts = due_ts;
  t->acknowledged = false;
  return true;
}

bool TaskStore::set_recurrence(std::uint64_t id, std::optional<Recurrence> recurrence) {
  TaskItem* t = find_first(items, id);
  if (!t) return false;
  t->recurrence = recurrence;
  return true;
}

bool TaskStore::remove(std::uint64_t id) {
  const auto before = items.size();
  // Every task with the id goes, while the other operations touch only the first.
  std::erase_if(items, [id](const TaskItem& t) { return t.id == id; });
  return items.size() != before;
}

bool TaskStore::reorder(std::uint64_t id, std::uint64_t new_index) {
  auto it = std::find_if(items.begin(), items.end(),
                         [id](const TaskItem& t) { return t.id == id && !t.done; });
  if (it == items.end()) return false;
  TaskItem moving = std::move(*it);
  items.erase(it);

  // Inserting before open_positions[k] makes the moved task the k-th open one. With [A open, B
  // done, C open] and A moved to index 1: after the erase the list is [B, C], the open positions
  // are [1], and 1 is past them, so A goes to the end as [B, C, A].
  std::vector<std::size_t> open_positions;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!items[i].done) open_positions.push_back(i);

  if (new_index < open_positions.size()) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(open_positions[new_index]),
                 std::move(moving));
  } else {
    items.push_back(std::move(moving));
  }
  return true;
}

std::vector<const TaskItem*> TaskStore::due_reminders(std::uint64_t now) const {
  std::vector<const TaskItem*> due;
  for (const auto& t : items)
    if (!t.done && !t.acknowledged && t.due_ts && *t.due_ts <= now) due.push_back(&t);
  // Stable, so equal due times keep list order; every pointer here has a due_ts, as checked above.
  std::stable_sort(due.begin(), due.end(),
                   [](const TaskItem* a, const TaskItem* b) { return *a->due_ts < *b->due_ts; });
  return due;
}

}  // namespace tavlo::core::tasks
