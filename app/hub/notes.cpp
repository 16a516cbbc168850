/*
 * Reads and adds notes through the note store's slot. Adding copies the new note out of the store
 * inside mutate, and the result of mutate's save decides whether that copy is returned.
 */
#include "app/hub/notes.h"

#include <string>

#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::notes {

std::vector<Note> list_notes() {
  return hub::notes_slot().with([](NoteStore& s) { return s.notes; }).value_or(std::vector<Note>{});
}

std::optional<Note> add_note_entry(NoteStore& store, std::string_view text, std::uint64_t now) {
  const auto* note = store.add(std::string(text), now);
  if (!note) return std::nullopt;
  return *note;
}

std::optional<Note> add_note_and_save(std::string_view text) {
  std::optional<Note> added;
  const bool saved = hub::notes_slot().mutate([&](NoteStore& s) {
    added = add_note_entry(s, text, runtime::unix_now());
    return added.has_value();
  });
  // added is filled even when the save fails, so it is dropped here unless mutate reported
  // success.
  return saved ? added : std::nullopt;
}

}  // namespace tavlo::app::notes
