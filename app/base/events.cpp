/*
 * Builds the ordered table of each event's constant name and string from events.def, the same list
 * that defines the header's constants.
 */
#include "app/base/events.h"

#include <array>

namespace tavlo::app::event {

namespace {
#define TAVLO_EVENT(constant, name) EventName{#constant, name},
constexpr std::array kAll{
#include "app/base/events.def"
};
#undef TAVLO_EVENT
}  // namespace

std::span<const EventName> all_events() { return kAll; }

}  // namespace tavlo::app::event
