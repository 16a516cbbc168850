// The statistics store (stats.json): one record per finished dictation, captured clip and
// transform capture, plus lifetime counters and activity logs of e-mails, WhatsApp messages
// and snippet expansions. The dictation history is the list of records read newest first.
//
// Records are only appended; deleting, clearing or expiring history empties a record's
// content but keeps its numbers, and no operation lowers a counter or shortens a log, so the
// statistics count what was dictated, not what was kept. An entry is addressed by its time
// and exact text, and the oldest such record is the one acted on.
//
// Plain data: the owner keeps it under a mutex and saves it after every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/stats/session_record.h"
#include "core/stats/summary.h"
#include "core/storage/io_error.h"

namespace tavlo::core::stats {

inline constexpr std::string_view kStatsFile = "stats.json";
inline constexpr std::string_view kStatsLabel = "stats";

// One page of history entries and how many entries match in all.
struct HistoryPage {
  std::vector<HistoryRecord> entries;
  std::size_t total = 0;
};

struct StatsStore {
  std::vector<SessionRecord> sessions;  // oldest first
  std::uint64_t lifetime_emails_drafted = 0;
  std::uint64_t lifetime_emails_sent = 0;
  std::vector<std::uint64_t> email_activity_log;
  std::uint64_t lifetime_whatsapp_drafted = 0;
  std::uint64_t lifetime_whatsapp_sent = 0;
  std::vector<std::uint64_t> whatsapp_activity_log;
  std::uint64_t lifetime_snippets_expanded = 0;
  std::vector<std::uint64_t> snippet_activity_log;

  // Never fails: a missing, locked or unreadable file gives an empty store. Tags are unified
  // after loading (not written back until the next save).
  static StatsStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // --- recording (each appends one record; the caller saves) ---
  void record(std::uint32_t words, std::uint32_t duration_ms, std::uint32_t chars,
              std::uint64_t ts_unix, std::string text, std::optional<std::string> app,
              std::optional<std::string> tag);
  void record_clip(std::string text, std::optional<std::string> tag, std::uint64_t ts_unix,
                   std::optional<std::string> app);
  void record_transform_capture(std::string text, TransformOutput transform, std::uint64_t ts_unix,
                                std::optional<std::string> app);
  bool attach_transform(std::uint64_t ts_unix, std::string_view text, TransformOutput transform);

  void record_email_drafted(std::uint64_t ts_unix);
  void record_email_sent(std::uint64_t ts_unix);
  void record_whatsapp_drafted(std::uint64_t ts_unix);
  void record_whatsapp_sent(std::uint64_t ts_unix);
  void record_snippet_expanded(std::uint64_t ts_unix);

  // --- reading the history: copies, newest appended first ---
  std::vector<HistoryRecord> history(std::size_t limit) const;
  std::vector<HistoryRecord> transform_history(std::size_t limit) const;
  // Without a tag: every entry with text. With one: those whose tag has the same key.
  HistoryPage history_page(std::optional<std::string_view> tag, std::size_t offset,
                           std::size_t limit) const;
  // Entries with a whole word whose key equals the query's key.
  HistoryPage history_search_page(std::string_view query, std::size_t offset,
                                  std::size_t limit) const;
  // Every non-empty tag as spelled, without duplicates, in byte order.
  std::vector<std::string> all_tags() const;
  // The spelling of the oldest record whose tag has the same key; else the tag trimmed.
  std::string canonical_tag(std::string_view tag) const;

  // --- editing the history ---
  bool set_tag(std::uint64_t ts_unix, std::string_view text, std::optional<std::string_view> tag);
  bool set_text(std::uint64_t ts_unix, std::string_view text, std::string_view new_text);
  bool delete_history_entry(std::uint64_t ts_unix, std::string_view text);
  void clear_history();
  // Clears the content of entries strictly older than `max_age_secs`; nothing without one.
  void expire_old_text(std::uint64_t now, std::optional<std::uint64_t> max_age_secs);

  // Respells every tag like the oldest tag with the same key (part of load).
  void unify_tags();

  // --- statistics (see summary.h) ---
  StatsSummary summary(std::int32_t offset_minutes, std::uint64_t now,
                       const LifetimeCounts& counts) const;
  MonthlySummary monthly_summary(std::int32_t year, std::uint32_t month,
                                 std::int32_t offset_minutes, const MonthCounts& counts) const;

  bool operator==(const StatsStore&) const = default;
  static StatsStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;
  // The stored form, json::pretty(to_json()) byte for byte, written straight from the records
  // (saving builds no value tree).
  std::string stored_text() const;

 private:
  SessionRecord* find_entry(std::uint64_t ts_unix, std::string_view text);
};

}  // namespace tavlo::core::stats
