/*
 * Converts dictionary entries to and from JSON, loads and saves the store under kDictionaryLabel,
 * and applies corrections to text. apply builds a phrase list from every mishearing, sorts it
 * longest first and passes it to replace_phrases. remove finds entries by their correct spelling,
 * ignoring ASCII case.
 */
#include "core/dictionary/dictionary_store.h"

#include "core/storage/store_file.h"
#include "core/text/ascii.h"

namespace tavlo::core::dictionary {

DictionaryEntry DictionaryEntry::from_json(const json::ObjectReader& r) {
  DictionaryEntry e;
  // Only "correct" is required; a missing "mishears" gives an empty list and a missing "source"
  // gives Manual.
  e.correct = r.required<std::string>("correct");
  e.mishears = r.defaulted<std::vector<std::string>>("mishears", {});
  e.source = r.defaulted<DictionarySource>("source", DictionarySource::Manual);
  return e;
}

json::Json DictionaryEntry::to_json() const {
  json::Json j = json::Json::object();
  j["correct"] = correct;
  j["mishears"] = mishears;
  j["source"] = json::to_json(source);
  return j;
}

DictionaryStore DictionaryStore::from_json(const json::ObjectReader& r) {
  DictionaryStore s;
  s.entries = r.required<std::vector<DictionaryEntry>>("entries");
  return s;
}

json::Json DictionaryStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& e : entries) list.push_back(e.to_json());
  json::Json j = json::Json::object();
  j["entries"] = std::move(list);
  return j;
}

DictionaryStore DictionaryStore::load(const std::filesystem::path& path) {
  return storage::load_store<DictionaryStore>(path, kDictionaryLabel, DictionaryStore{});
}

storage::IoStatus DictionaryStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kDictionaryLabel, *this);
}

std::vector<phrase_match::Phrase> DictionaryStore::phrases() const {
  std::vector<phrase_match::Phrase> list;
  for (const auto& entry : entries) {
    for (const auto& heard : entry.mishears) {
      auto words = phrase_match::phrase_words(heard);
      // A mishearing that yields no words is skipped, so it never becomes an empty phrase.
      if (words.empty()) continue;
      list.push_back(phrase_match::Phrase{std::move(words), entry.correct});
    }
  }
  phrase_match::sort_longest_first(list);
  return list;
}

std::string DictionaryStore::apply(std::string_view text) const {
  // The phrase list is rebuilt on every call, so changes to entries take effect on the next apply.
  return phrase_match::replace_phrases(text, phrases(), /*bare_when_whole=*/false).text;
}

bool DictionaryStore::remove(std::string_view correct) {
  const auto before = entries.size();
  // Removes every entry whose correct spelling matches regardless of ASCII case, so removing
  // "kyiv" also removes "Kyiv". The size comparison reports whether anything was removed.
  std::erase_if(entries, [&](const DictionaryEntry& e) {
    return text::eq_ignore_ascii_case(e.correct, correct);
  });
  return entries.size() != before;
}

}  // namespace tavlo::core::dictionary
