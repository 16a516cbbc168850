#include "app/hub/notes.h"

#include <string>

#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::notes {

std::vector<Note> list_notes() {
  return hub::notes_slot().with([](NoteStore& s) { return s.notes; }).value_or(std::vector<Note>{});
}

Note add_note_entry(NoteStore& store, std::string_view text, std::uint64_t now) {
  return store.add(std::string(text), now);
}

std::optional<Note> add_note_and_save(std::string_view text) {
  std::optional<Note> added;
  hub::notes_slot().mutate([&](NoteStore& s) {
    added = add_note_entry(s, text, runtime::unix_now());
    return true;
  });
  return added;
}

}  // namespace tavlo::app::notes
