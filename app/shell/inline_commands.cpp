/*
 * Registers the bridge handlers the shell answers itself, each a lambda taking a Call and
 * returning a Reply built as JSON. Most read named arguments from the call and work on a store
 * slot: the statistics read goes through `with`, the edits through `mutate`, whose result becomes
 * the reply. The offset handler also feeds the usage report, and the storage-issues handler lists
 * the stores that report a problem.
 */
#include "app/shell/inline_commands.h"

#include <algorithm>
#include <tuple>

#include "app/settings/settings_store.h"
#include "app/settings/tz_offset.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/usage_insights/usage_report.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::app::shell {

using bridge::Call;
using bridge::Reply;
using core::json::Json;

void register_inline_commands(bridge::CommandRegistry& d) {
  // Answers null and changes nothing.
  d.register_handler("hub_escape", [](const Call&) -> Reply { return Json(nullptr); });

  // The hub reports its offset whenever its page loads; the first report of a process also sets
  // the monthly usage report going, which keeps itself to one run per process.
  d.register_handler("set_tz_offset", [](const Call& call) -> Reply {
    const auto offset = call.args.get<std::int32_t>("tzOffsetMinutes");
    hotkey::imp::store_tz_offset_minutes(offset);
    const auto consent = hotkey::imp::reporting_consent();
    // Without a stored consent the report gets nullopt rather than false.
    const auto enabled = consent ? std::optional<bool>(consent->usage_insights) : std::nullopt;
    usage_insights::start_upload(offset, enabled);
    return Json(nullptr);
  });

  d.register_handler("get_stats", [](const Call& call) -> Reply {
    const auto offset = call.args.get<std::int32_t>("tzOffsetMinutes");
    const auto counts = stats::lifetime_counts();
    const auto now = runtime::unix_now();
    auto summary = hub::stats_slot().with([&](auto& s) { return s.summary(offset, now, counts); });
    // When the slot yields no summary, a default StatsStore summarises the same counts, so a
    // summary is still returned.
    if (!summary) summary = core::stats::StatsStore{}.summary(offset, now, counts);
    return summary->to_json();
  });

  d.register_handler("set_history_tag", [](const Call& call) -> Reply {
    const auto ts = call.args.get<std::uint64_t>("tsUnix");
    const auto text = call.args.get<std::string>("text");
    const auto tag = call.args.optional<std::string>("tag");
    return Json(hub::stats_slot().mutate([&](auto& s) {
      // An absent "tag" passes nullopt to set_tag; whatever set_tag returns becomes the JSON
      // reply.
      return s.set_tag(ts, text, tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    }));
  });

  d.register_handler("set_cloud_history_text", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto text = call.args.get<std::string>("text");
    return Json(hub::cloud_history_slot().mutate([&](auto& s) { return s.set_text(id, text); }));
  });

  d.register_handler("delete_cloud_history_entry", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    // The reply is whether remove returned a value for that id.
    return Json(hub::cloud_history_slot().mutate([&](auto& s) { return s.remove(id).has_value(); }));
  });

  d.register_handler("get_storage_issues", [](const Call&) -> Reply {
    auto issues = core::crypto::storage_issues();
    // Sorted by label, then reason, so the list's order does not depend on the order
    // storage_issues gives.
    std::sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) {
      return std::tie(a.label, a.reason) < std::tie(b.label, b.reason);
    });
    Json out = Json::array();
    for (const auto& issue : issues)
      out.push_back(Json{{"store", issue.label}, {"reason", issue.reason}, {"locked", core::crypto::is_locked(issue.label)}});
    return out;
  });
}

}  // namespace tavlo::app::shell
