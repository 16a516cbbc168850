/*
 * Serves the hub's snippet commands over the snippets slot: reads go through `with`, edits through
 * `mutate`, and a trigger matches another regardless of ASCII case.
 */
#include "app/hub/snippets.h"

#include <algorithm>

#include "app/hub/store_slots.h"
#include "core/text/ascii.h"

namespace tavlo::app::snippets {

namespace {

std::vector<SnippetEntry>::iterator find_trigger(std::vector<SnippetEntry>& entries, std::string_view trigger) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const SnippetEntry& e) { return core::text::eq_ignore_ascii_case(e.trigger, trigger); });
}

}  // namespace

std::vector<SnippetEntry> list_snippets() {
  // When the slot yields nothing, the list is empty.
  return hub::snippets_slot().with([](SnippetStore& s) { return s.entries; }).value_or(std::vector<SnippetEntry>{});
}

// A trigger matching one already stored keeps the stored spelling and takes the new expansion;
// otherwise an entry is appended.
bool upsert_snippet(std::string_view trigger, std::string_view expansion) {
  return hub::snippets_slot().mutate([&](SnippetStore& s) {
    if (auto it = find_trigger(s.entries, trigger); it != s.entries.end())
      it->expansion = std::string(expansion);
    else
      s.entries.push_back(SnippetEntry{std::string(trigger), std::string(expansion)});
    return true;
  });
}

// Renaming onto another existing trigger merges the two: that entry keeps its trigger and takes
// the expansion, and the edited one is erased; false when the old trigger is absent.
bool update_snippet(std::string_view old_trigger, std::string_view new_trigger, std::string_view expansion) {
  return hub::snippets_slot().mutate([&](SnippetStore& s) {
    const auto edited = find_trigger(s.entries, old_trigger);
    if (edited == s.entries.end()) return false;
    const auto other = find_trigger(s.entries, new_trigger);
    if (other != s.entries.end() && other != edited) {
      other->expansion = std::string(expansion);
      s.entries.erase(edited);
    } else {
      edited->trigger = std::string(new_trigger);
      edited->expansion = std::string(expansion);
    }
    return true;
  });
}

bool remove_snippet(std::string_view trigger) {
  return hub::snippets_slot().mutate([&](SnippetStore& s) { return s.remove(trigger); });
}

std::string expand_text(std::string_view text) {
  // When the slot yields nothing, the text comes back unexpanded.
  return hub::snippets_slot().with([&](SnippetStore& s) { return s.expand(text); }).value_or(std::string(text));
}

core::storage::IoStatus persist_store() { return hub::snippets_slot().persist(); }
core::storage::IoStatus reset_store() { return hub::snippets_slot().reset(); }

}  // namespace tavlo::app::snippets
