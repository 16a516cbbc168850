/*
 * Turns a PullUpTarget variant into one HistoryPage for the overlay's pull-up card. Tasks,
 * reminders and notes are read from the hub's lists and ordered here. History and search pages
 * come from the stats store's paging: the first page, at most kPullUpHistoryLimit entries. pull_up
 * emits whichever page the target selects.
 */
#include "app/dispatch/actions/pull_up.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "app/base/events.h"
#include "app/hub/notes.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"
#include "app/hub/tasks.h"

namespace tavlo::app::dispatch {

namespace target = core::command::target;
using hub::HistoryItem;
using hub::HistoryPage;

namespace {

// The due time fills the third slot; tasks carry no last-change time.
HistoryItem task_item(const core::tasks::TaskItem& task) { return {task.id, task.text, task.due_ts, std::nullopt}; }

// Open tasks in the order the task list gives them; done ones are left out.
HistoryPage open_tasks() {
  HistoryPage page{"tasks", std::nullopt, std::nullopt, {}, 0};
  for (const auto& task : tasks::list_tasks())
    if (!task.done) page.items.push_back(task_item(task));
  return page;
}

// Only open tasks with a due time, earliest first. Example: due times 300, 100, 300 come out as
// 100 and then the two 300s in their list order, because the sort is stable.
HistoryPage open_reminders() {
  std::vector<core::tasks::TaskItem> due;
  for (auto& task : tasks::list_tasks())
    if (!task.done && task.due_ts) due.push_back(std::move(task));
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return *a.due_ts < *b.due_ts; });
  HistoryPage page{"reminders", std::nullopt, std::nullopt, {}, 0};
  for (const auto& task : due) page.items.push_back(task_item(task));
  return page;
}

HistoryPage notes_by_last_change() {
  auto notes = notes::list_notes();
  // Newest change first; notes changed at the same moment keep their list order.
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.updated_ts > b.updated_ts; });
  HistoryPage page{"notes", std::nullopt, std::nullopt, {}, 0};
  for (const auto& note : notes) page.items.push_back({note.id, note.text, std::nullopt, note.updated_ts});
  return page;
}

HistoryPage history(const std::optional<std::string>& tag) {
  // Offset 0 with the limit: the first page only.
  auto page = stats::history_page_for(tag, std::nullopt, 0, kPullUpHistoryLimit);
  // The card names the tag as the store writes it; a store not loaded leaves it as spoken.
  if (tag) {
    page.tag = hub::stats_slot()
                   .with([&](core::stats::StatsStore& s) { return s.canonical_tag(*tag); })
                   .value_or(*tag);
  }
  return page;
}

HistoryPage search(const std::string& query) {
  return stats::history_page_for(std::nullopt, query, 0, kPullUpHistoryLimit);
}

}  // namespace

HistoryPage pull_up_page(const core::command::PullUpTarget& what) {
  return std::visit(
      [](const auto& t) -> HistoryPage {
        using T = std::decay_t<decltype(t)>;
        // The last branch takes every alternative not named above as a search by its query.
        if constexpr (std::is_same_v<T, target::Tasks>) return open_tasks();
        else if constexpr (std::is_same_v<T, target::Reminders>) return open_reminders();
        else if constexpr (std::is_same_v<T, target::Notes>) return notes_by_last_change();
        else if constexpr (std::is_same_v<T, target::History>) return history(t.tag);
        else return search(t.query);
      },
      what);
}

void pull_up(base::EventSink& app, const core::command::PullUpTarget& what) {
  (void)app.emit(base::Window::Overlay, event::kPullUp, pull_up_page(what).to_json());
}

}  // namespace tavlo::app::dispatch
