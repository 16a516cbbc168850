// The confirmation cards of new snippets, dictionary entries and reminders, and the card of a
// new note. The first three are staged: the card's values wait in a pending slot of their kind
// (one per kind, a newer card replacing an older one) until the overlay confirms or discards
// the card. A confirm writes the values the card carries back, not the staged ones, and
// empties the slot whatever its outcome. A note is created at once and its card edits it.
#pragma once

#include <cstdint>
#include <string>

#include "app/base/event_sink.h"

namespace tavlo::app::dispatch {

// Stage with `text` (the selection, or empty) and show the card, then focus the overlay.
void stage_snippet(base::EventSink& app, const std::string& text);
void stage_dictionary_entry(base::EventSink& app, const std::string& text);
// Finds the time in the spoken reminder; without one the slot keeps what it held and the
// user is asked to try again.
void stage_reminder(base::EventSink& app, const std::string& text, std::uint64_t now_unix,
                    std::int32_t tz_offset_minutes);
// Creates an empty note and shows it in its card.
void stage_note(base::EventSink& app);

// The cards' commands. A confirm answers false when nothing was pending, when the key field
// is blank, or when the store to write to is not available; a discard answers whether
// something was pending.
bool confirm_pending_snippet(const std::string& trigger, const std::string& expansion);
bool discard_pending_snippet();
bool confirm_pending_dictionary_entry(const std::string& mishear, const std::string& correct);
bool discard_pending_dictionary_entry();
bool confirm_pending_reminder(const std::string& text, std::uint64_t due_ts);
bool discard_pending_reminder();

}  // namespace tavlo::app::dispatch
