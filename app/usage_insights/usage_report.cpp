#include "app/usage_insights/usage_report.h"

#include <atomic>

#include "app/base/crash_report.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"
#include "app/models/web_service.h"
#include "app/runtime/runtime.h"
#include "core/usage_insights/usage_insights.h"

namespace tavlo::app::usage_insights {

using core::json::Json;
using core::usage_insights::UsageInsightsState;

namespace {

constexpr std::string_view kPath = "/usage-insights";

// Set by the first run; the hub reports its offset whenever its page loads. `started` is taken
// on the caller's thread, so the first offset reported decides the month, whichever thread would
// have run first.
struct Once {
  std::atomic<bool> started{false};
  std::atomic<bool> ran{false};
};

// Remembers the month as dealt with. A save that fails is let go: memory holds the month for the
// rest of the process, and the next process may send it once more.
void mark_sent(const std::string& key) {
  (void)hub::usage_insights_slot().record([&](UsageInsightsState& s) {
    if (s.last_sent_month == key) return false;
    s.last_sent_month = key;
    return true;
  });
}

}  // namespace

Json report_body(const std::string& install_id, const std::optional<std::string>& os_version, std::uint64_t sent_at,
                 const core::stats::MonthlySummary& month) {
  Json body = Json::object();
  body["install_id"] = install_id;
  body["app_version"] = std::string(base::crash_report::kAppVersion);
  body["os_version"] = os_version ? Json(*os_version) : Json(nullptr);
  body["sent_at"] = sent_at;
  const Json figures = month.to_json();
  for (const auto& [key, value] : figures.items()) body[key] = value;
  return body;
}

void start_upload(std::int32_t offset_minutes, std::optional<bool> enabled) {
  if (runtime::part<Once>()->started.exchange(true)) return;
  runtime::spawn([offset_minutes, enabled](std::stop_token stop) { upload_thread(offset_minutes, enabled, stop); });
}

void upload_thread(std::int32_t offset_minutes, std::optional<bool> enabled, std::stop_token stop) {
  if (runtime::part<Once>()->ran.exchange(true)) return;
  auto& slot = hub::usage_insights_slot();
  if (!slot.filled()) return;

  const auto now = runtime::unix_now();
  const auto month = core::usage_insights::previous_closed_month(static_cast<std::int64_t>(now), offset_minutes);
  const std::string key = core::usage_insights::month_key(month.year, month.month);
  if (slot.with([&](UsageInsightsState& s) { return s.last_sent_month == key; }).value_or(false)) return;

  if (!enabled) return;
  if (!*enabled) {
    mark_sent(key);
    return;
  }

  const auto summary = stats::monthly_stats(month.year, month.month, offset_minutes);
  const Json body = report_body(base::crash_report::install_id(), base::crash_report::os_version(),
                                runtime::unix_now(), summary);
  auto sent = models::web_service::post_json(kPath, core::json::compact(body), [&stop] { return stop.stop_requested(); });
  if (!sent) {
    runtime::log_line("[kobu] usage insights upload failed, will retry next launch: " + sent.error());
    return;
  }
  mark_sent(key);
}

}  // namespace tavlo::app::usage_insights
