// The monthly usage report: once per process, after the hub has told the core its time-zone
// offset, the numbers of the last closed local month (no text of the user's) go to the maker's
// web service ("/usage-insights"). The month dealt with is remembered in usage_insights.json,
// so each month is reported once; a failed upload is tried again by the next process. With the
// report turned off the month is marked as dealt with and nothing is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json/json.h"
#include "core/stats/summary.h"

namespace tavlo::app::usage_insights {

// The body sent, its 21 keys in order: install_id, app_version, os_version, sent_at, then the
// month summary's own keys (year, month, total_words, ... documents_generated).
core::json::Json report_body(const std::string& install_id, const std::optional<std::string>& os_version,
                             std::uint64_t sent_at, const core::stats::MonthlySummary& month);

// The whole report; only the first run in a process does anything. `enabled` is the setting
// usage_insights_enabled, or nothing while the user's choice cannot be known (the settings
// could not be read): then nothing is sent and the month is left unmarked.
void upload_thread(std::int32_t offset_minutes, std::optional<bool> enabled, std::stop_token stop = {});

// What the hub's time-zone offset sets going: the first call of a process starts the report on
// a counted thread with its offset; later calls start nothing.
void start_upload(std::int32_t offset_minutes, std::optional<bool> enabled);

}  // namespace tavlo::app::usage_insights
