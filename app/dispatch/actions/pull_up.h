// The pull-up lists: open tasks, open reminders, notes, or a first page of the dictation
// history (of one tag, or matching a search), sent to the overlay as one card. Stores that are
// not loaded give empty lists; nothing else can fail.
#pragma once

#include <cstddef>

#include "app/base/event_sink.h"
#include "app/hub/history_page.h"
#include "core/command/command.h"

namespace tavlo::app::dispatch {

// History cards hold this many entries; the overlay asks for more itself.
inline constexpr std::size_t kPullUpHistoryLimit = 12;

hub::HistoryPage pull_up_page(const core::command::PullUpTarget& target);
// Emits "kobu://flowbar/pullup" with the target's page.
void pull_up(base::EventSink& app, const core::command::PullUpTarget& target);

}  // namespace tavlo::app::dispatch
