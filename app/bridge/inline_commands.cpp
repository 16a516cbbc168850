/*
 * Registers three commands whose handlers live here: `hub_escape` answers null and changes
 * nothing, `set_tz_offset` stores the call's `tzOffsetMinutes`, and `get_storage_issues` reports
 * each storage issue.
 */
#include "app/bridge/inline_commands.h"

#include <algorithm>
#include <tuple>

#include "app/hotkey/tz_offset.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::app::bridge {

void register_inline_commands(Dispatcher& d) {
  d.register_handler("hub_escape", [](const Call&) -> Reply { return Json(nullptr); });

  d.register_handler("set_tz_offset", [](const Call& call) -> Reply {
    // The read goes through Args, so it is noted against the command's declared keys.
    hotkey::imp::store_tz_offset_minutes(call.args.get<std::int32_t>("tzOffsetMinutes"));
    return Json(nullptr);
  });

  d.register_handler("get_storage_issues", [](const Call&) -> Reply {
    auto issues = core::crypto::storage_issues();
    // Sorting by label, then reason, gives the front end the same order whatever order
    // `storage_issues()` returns; each entry also says whether its store is locked now.
    std::sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) {
      return std::tie(a.label, a.reason) < std::tie(b.label, b.reason);
    });
    Json out = Json::array();
    for (const auto& issue : issues)
      out.push_back(Json{{"store", issue.label}, {"reason", issue.reason}, {"locked", core::crypto::is_locked(issue.label)}});
    return out;
  });
}

}  // namespace tavlo::app::bridge
