// The dictionary as the rest of the application reaches it: through its slot (dictionary.json,
// label "dictionary"). Correct and misheard forms match ignoring ASCII letter case only and are
// kept exactly as given. Any edit makes the resulting entry a manual one. Every change is saved;
// one whose save fails is undone and answered false.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_store.h"
#include "core/json/json.h"

namespace tavlo::app::dictionary {

using core::dictionary::DictionaryEntry;
using core::dictionary::DictionaryStore;

// Every entry in store order; empty while the store is not loaded.
std::vector<DictionaryEntry> list_entries();

// Adds the misheard forms the entry with a matching correct form lacks (its form and source
// stay), or appends a manual entry with the list as given. Saves. False while the store is not
// loaded or when the save failed; nothing was added then.
bool upsert_entry(std::string_view correct, const std::vector<std::string>& mishears);

// Edits the entry whose correct form matches `old_correct`: when `new_correct` names another
// entry, that entry gains the forms it lacks and the edited one goes; otherwise the edited
// entry takes the new form and the list as its whole list. Saves; false when nothing matched
// or the save failed.
bool update_entry(std::string_view old_correct, std::string_view new_correct,
                  const std::vector<std::string>& mishears);

// Removes every entry whose correct form matches; false when none did or the save failed.
bool remove_entry(std::string_view correct);

// The hub's form of an entry: {"correct", "mishears", "auto"}.
core::json::Json entry_reply(const DictionaryEntry& entry);

}  // namespace tavlo::app::dictionary
