// Notes as the rest of the application reaches them: through the note store's slot
// (canvas.json, label "notes"). Texts, titles and tags are kept exactly as given, empty ones
// included. A change whose save fails is undone and not reported made; the writer's storage
// issue tells the user why.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/notes/note_store.h"

namespace tavlo::app::notes {

using core::notes::Note;
using core::notes::NoteStore;

// Every note in store order; empty while the store is not loaded.
std::vector<Note> list_notes();

// Appends a note with the next id, an empty title, the text and no tag, created and updated
// at `now`, and counts its creation; nothing when no id is left. Does not save.
std::optional<Note> add_note_entry(NoteStore& store, std::string_view text, std::uint64_t now);

// add_note_entry at the current time, then saves canvas.json; nothing while the store is not
// loaded, when no id is left, or when the save failed (the note is taken out again).
std::optional<Note> add_note_and_save(std::string_view text);

}  // namespace tavlo::app::notes
