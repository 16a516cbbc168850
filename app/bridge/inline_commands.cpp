#include "app/bridge/inline_commands.h"

#include "app/hotkey/tz_offset.h"

namespace tavlo::app::bridge {

void register_inline_commands(Dispatcher& d) {
  d.register_handler("hub_escape", [](const Call&) -> Reply { return Json(nullptr); });

  d.register_handler("set_tz_offset", [](const Call& call) -> Reply {
    hotkey::imp::store_tz_offset_minutes(call.args.get<std::int32_t>("tzOffsetMinutes"));
    return Json(nullptr);
  });
}

}  // namespace tavlo::app::bridge
