// The statistics store as the rest of the application reaches it: through its slot
// (stats.json, label "stats"). It holds the dictation history, whose pages the hub and the
// overlay read, the e-mail count of drafted messages, the month's figures combined from the
// logs of the other stores, and the daily expiry of old history texts (numbers are kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/hub/history_page.h"
#include "core/stats/stats_store.h"
#include "core/stats/summary.h"
#include "core/storage/io_error.h"

namespace tavlo::app::stats {

using hub::HistoryItem;
using hub::HistoryPage;

// One page of the history, newest first: the entries matching `query` (one of their words,
// normalised like a tag, equals it; the tag is then ignored), else those with the tag (every
// entry without one); `offset` of them skipped, at most `limit` given. Kind "history", tag and
// query echoed as given, and `more` the matches after the page. An empty page while the store
// is not loaded.
HistoryPage history_page_for(const std::optional<std::string>& tag, const std::optional<std::string>& query,
                             std::size_t offset, std::size_t limit);

// The hub's page size for load_more_history.
inline constexpr std::size_t kHistoryPageSize = 6;

// The figures of one local month (offset: minutes behind UTC): the statistics store's own
// summary with the month's counts of completed tasks, cloud actions, notes, recordings, opened
// reference documents and generated documents, each store read under its own lock, one after
// the other. A store that is not loaded counts 0.
core::stats::MonthlySummary monthly_stats(std::int32_t year, std::uint32_t month, std::int32_t tz_offset_minutes);

// The lifetime counters of the same stores, read the same way.
core::stats::LifetimeCounts lifetime_counts();

// Counts one drafted e-mail now and saves; nothing while the store is not loaded.
void record_email_drafted();

// The history expiry pass: clears the text, application, tag and transform of every entry older
// than `max_age_secs` (none: keeps all), keeps its numbers, and saves stats.json (also when
// nothing expired). Nothing while the store is not loaded.
void sweep_expired_text(std::optional<std::uint64_t> max_age_secs);

// Starts the daily loop on a thread of the runtime: sleep 86,400 s, ask `max_age` for the
// retention of the moment, run the pass with it; for as long as the runtime lives.
inline constexpr std::uint64_t kExpiryPeriodSecs = 86'400;
void start_expiry_sweep(std::function<std::optional<std::uint64_t>()> max_age);

// Recovery of stats.json (see hub::StoreSlot::persist and reset).
core::storage::IoStatus persist_store();
core::storage::IoStatus reset_store();

}  // namespace tavlo::app::stats
