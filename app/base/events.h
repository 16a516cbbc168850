// The names of the events the core sends to the windows, from the one list in events.def.
#pragma once

#include <span>
#include <string_view>

namespace tavlo::app::event {

#define TAVLO_EVENT(constant, name) inline constexpr std::string_view constant = name;
#include "app/base/events.def"
#undef TAVLO_EVENT

struct EventName {
  std::string_view constant;  // "kPillState"
  std::string_view name;      // "kobu://flowbar/state"
};

// Every event of the list, in its order.
std::span<const EventName> all_events();

}  // namespace tavlo::app::event
