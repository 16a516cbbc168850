// Snippets as the rest of the application reaches them: through their slot (snippets.json,
// label "snippets"). Triggers match ignoring ASCII letter case only and keep the form they
// were stored with. Every change is saved; one whose save fails is undone and answered false.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/snippets/snippet_store.h"
#include "core/storage/io_error.h"

namespace tavlo::app::snippets {

using core::snippets::SnippetEntry;
using core::snippets::SnippetStore;

// Every snippet in store order; empty while the store is not loaded.
std::vector<SnippetEntry> list_snippets();

// Gives the snippet with a matching trigger the new expansion, or appends the snippet. Saves.
// False while the store is not loaded or when the save failed; nothing was added then.
bool upsert_snippet(std::string_view trigger, std::string_view expansion);

// Edits the snippet whose trigger matches `old_trigger`: when `new_trigger` belongs to another
// snippet, that one takes the expansion and the edited one goes; otherwise the edited snippet
// takes the new trigger and expansion. Saves; false when nothing matched or the save failed.
bool update_snippet(std::string_view old_trigger, std::string_view new_trigger, std::string_view expansion);

// Removes every snippet whose trigger matches; false when none did or the save failed.
bool remove_snippet(std::string_view trigger);

// The text with its triggers expanded, under the snippet lock; the text unchanged while the
// store is not loaded.
std::string expand_text(std::string_view text);

// Recovery of snippets.json (see hub::StoreSlot::persist and reset).
core::storage::IoStatus persist_store();
core::storage::IoStatus reset_store();

}  // namespace tavlo::app::snippets
