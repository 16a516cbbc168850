/*
 * Reads copy entries out of the dictionary slot, and changes run inside its mutate, whose bool is
 * the answer. Correct forms are matched with eq_ignore_ascii_case, taking the first hit.
 * add_missing merges misheard lists without adding a form that differs from one already held only
 * in ASCII case.
 */
#include "app/hub/dictionary.h"

#include <algorithm>

#include "app/hub/store_slots.h"
#include "core/text/ascii.h"

namespace tavlo::app::dictionary {

using core::dictionary::DictionarySource;
using core::text::eq_ignore_ascii_case;

namespace {

std::vector<DictionaryEntry>::iterator find_correct(std::vector<DictionaryEntry>& entries, std::string_view correct) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const DictionaryEntry& e) { return eq_ignore_ascii_case(e.correct, correct); });
}

// Each form pushed is checked against the growing list, so repeats in `forms` collapse too:
// {"Sequel"} plus {"sequel", "seekwel", "Seekwel"} gives {"Sequel", "seekwel"}.
void add_missing(std::vector<std::string>& list, const std::vector<std::string>& forms) {
  for (const auto& form : forms) {
    const bool held = std::any_of(list.begin(), list.end(), [&](const std::string& m) { return eq_ignore_ascii_case(m, form); });
    if (!held) list.push_back(form);
  }
}

}  // namespace

std::vector<DictionaryEntry> list_entries() {
  // A store that is not loaded and an empty store both give an empty list here.
  return hub::dictionary_slot().with([](DictionaryStore& s) { return s.entries; }).value_or(std::vector<DictionaryEntry>{});
}

bool upsert_entry(std::string_view correct, const std::vector<std::string>& mishears) {
  return hub::dictionary_slot().mutate([&](DictionaryStore& s) {
    if (auto it = find_correct(s.entries, correct); it != s.entries.end())
      add_missing(it->mishears, mishears);
    else
      s.entries.push_back(DictionaryEntry{std::string(correct), mishears, DictionarySource::Manual});
    return true;
  });
}

bool update_entry(std::string_view old_correct, std::string_view new_correct,
                  const std::vector<std::string>& mishears) {
  return hub::dictionary_slot().mutate([&](DictionaryStore& s) {
    const auto edited = find_correct(s.entries, old_correct);
    if (edited == s.entries.end()) return false;
    const auto other = find_correct(s.entries, new_correct);
    // This is a merge into another entry: its own correct form stays, and it becomes manual even
    // if it was automatic.
    if (other != s.entries.end() && other != edited) {
      add_missing(other->mishears, mishears);
      other->source = DictionarySource::Manual;
      s.entries.erase(edited);
    } else {
      edited->correct = std::string(new_correct);
      // The list is replaced outright here, unlike the merge branch, which only adds forms.
      edited->mishears = mishears;
      edited->source = DictionarySource::Manual;
    }
    return true;
  });
}

bool remove_entry(std::string_view correct) {
  return hub::dictionary_slot().mutate([&](DictionaryStore& s) { return s.remove(correct); });
}

core::json::Json entry_reply(const DictionaryEntry& entry) {
  core::json::Json j = core::json::Json::object();
  j["correct"] = entry.correct;
  j["mishears"] = entry.mishears;
  // "auto" is true only for automatically sourced entries.
  j["auto"] = entry.source == DictionarySource::Auto;
  return j;
}

}  // namespace tavlo::app::dictionary
