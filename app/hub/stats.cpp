/*
 * Connects callers to the statistics store and to the counters kept in six other store slots.
 * History pages and the monthly and lifetime figures are read under slot locks through with(), one
 * slot at a time. The e-mail count and the text expiry go through record(), so a failed save keeps
 * the change in memory for a later save. The monthly summary gathers the other stores' counts
 * first and then lets the statistics store combine them with its own. The daily sweep runs on a
 * runtime thread and calls the same pass as sweep_expired_text.
 */
#include "app/hub/stats.h"

#include <chrono>
#include <utility>

#include "app/hub/periodic.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/usage_insights/usage_insights.h"

namespace tavlo::app::stats {

using core::stats::StatsStore;

HistoryPage history_page_for(const std::optional<std::string>& tag, const std::optional<std::string>& query,
                             std::size_t offset, std::size_t limit) {
  HistoryPage page;
  page.kind = "history";
  page.tag = tag;
  page.query = query;
  // The lambda returns true only to give with() a value type; the page is filled through the
  // capture. An unloaded store therefore leaves no items and `more` at 0.
  hub::stats_slot().with([&](StatsStore& s) {
    // A search looks through every entry, whatever its tag.
    const auto found = query ? s.history_search_page(*query, offset, limit)
                             : s.history_page(tag ? std::optional<std::string_view>(*tag) : std::nullopt, offset, limit);
    for (const auto& record : found.entries)
      page.items.push_back(HistoryItem{std::nullopt, record.text, std::nullopt, record.ts_unix});
    // With offset 6, 6 entries and total 15, seen is 12 and more is 3. With offset 20, 0 entries
    // and total 15, the check gives 0 instead of wrapping the unsigned subtraction.
    const std::size_t seen = offset + found.entries.size();
    page.more = found.total > seen ? found.total - seen : 0;
    return true;
  });
  return page;
}

core::stats::MonthlySummary monthly_stats(std::int32_t year, std::uint32_t month, std::int32_t tz_offset_minutes) {
  using core::stats::count_in_month;
  // One store's lock at a time: never wait for a lock while holding another.
  const auto in_month = [&](const std::vector<std::uint64_t>& log) {
    return count_in_month(log, year, month, tz_offset_minutes);
  };
  core::stats::MonthCounts counts;
  // Each with() takes and releases its own slot's lock before the next one starts, and value_or(0)
  // counts an unloaded store as 0.
  counts.tasks_completed = hub::tasks_slot().with([&](auto& s) { return in_month(s.completion_log); }).value_or(0);
  const std::string key = core::usage_insights::month_key(year, month);
  counts.cloud_actions = hub::cloud_history_slot()
                             .with([&](auto& s) -> std::uint64_t {
                               // A month with no recorded action has no key in the map and counts
                               // 0.
                               const auto it = s.actions_by_month.find(key);
                               return it == s.actions_by_month.end() ? 0 : it->second;
                             })
                             .value_or(0);
  counts.notes_created = hub::notes_slot().with([&](auto& s) { return in_month(s.creation_log); }).value_or(0);
  counts.recordings_made = hub::recordings_slot().with([&](auto& s) { return in_month(s.creation_log); }).value_or(0);
  counts.reference_docs_opened = hub::documents_slot().with([&](auto& s) { return in_month(s.open_log); }).value_or(0);
  counts.documents_generated = hub::templates_slot().with([&](auto& s) { return in_month(s.generated_log); }).value_or(0);

  auto summary = hub::stats_slot().with([&](StatsStore& s) { return s.monthly_summary(year, month, tz_offset_minutes, counts); });
  // When the stats slot is empty, a default StatsStore still builds the summary, so the counts
  // gathered from the other stores are not lost.
  return summary ? std::move(*summary) : StatsStore{}.monthly_summary(year, month, tz_offset_minutes, counts);
}

// Each counter is read under its own lock, so the six values are not one snapshot taken at a
// single moment.
core::stats::LifetimeCounts lifetime_counts() {
  core::stats::LifetimeCounts c;
  c.lifetime_tasks_completed = hub::tasks_slot().with([](auto& s) { return s.lifetime_completed; }).value_or(0);
  c.lifetime_cloud_actions = hub::cloud_history_slot().with([](auto& s) { return s.lifetime_actions; }).value_or(0);
  c.lifetime_notes_created = hub::notes_slot().with([](auto& s) { return s.lifetime_created; }).value_or(0);
  c.lifetime_recordings_made = hub::recordings_slot().with([](auto& s) { return s.lifetime_created; }).value_or(0);
  c.lifetime_reference_docs_opened = hub::documents_slot().with([](auto& s) { return s.lifetime_opened; }).value_or(0);
  c.lifetime_documents_generated = hub::templates_slot().with([](auto& s) { return s.lifetime_generated; }).value_or(0);
  return c;
}

void record_email_drafted() {
  // The lambda always answers true, so every call saves. A failed save keeps the count in memory.
  hub::stats_slot().record([](StatsStore& s) {
    s.record_email_drafted(runtime::unix_now());
    return true;
  });
}

void sweep_expired_text(std::optional<std::uint64_t> max_age_secs) {
  hub::stats_slot().record([&](StatsStore& s) {
    // True even when nothing expired, so every pass rewrites stats.json.
    s.expire_old_text(runtime::unix_now(), max_age_secs);
    return true;
  });
}

void start_expiry_sweep(std::function<std::optional<std::uint64_t>()> max_age) {
  // max_age is moved into the thread's lambda. An empty function gives nullopt, and every text is
  // then kept.
  runtime::spawn([max_age = std::move(max_age)](std::stop_token stop) {
    // The retention is read afresh before every pass, so a changed setting counts from the
    // next day's pass.
    hub::repeat_every(stop, std::chrono::seconds(kExpiryPeriodSecs), [&] { sweep_expired_text(max_age ? max_age() : std::nullopt); });
  });
}

core::storage::IoStatus persist_store() { return hub::stats_slot().persist(); }
core::storage::IoStatus reset_store() { return hub::stats_slot().reset(); }

}  // namespace tavlo::app::stats
