/*
 * Stores trigger/expansion pairs, converts them to and from JSON, and loads or saves them through
 * the shared store-file helpers. expand and expand_reporting rebuild the phrase list from entries
 * on every call, so a change to entries shows up on the next expansion with no cache to
 * invalidate.
 */
#include "core/snippets/snippet_store.h"

#include "core/storage/store_file.h"
#include "core/text/ascii.h"

namespace tavlo::core::snippets {

SnippetEntry SnippetEntry::from_json(const json::ObjectReader& r) {
  SnippetEntry e;
  e.trigger = r.required<std::string>("trigger");
  e.expansion = r.required<std::string>("expansion");
  return e;
}

json::Json SnippetEntry::to_json() const {
  json::Json j = json::Json::object();
  j["trigger"] = trigger;
  j["expansion"] = expansion;
  return j;
}

SnippetStore SnippetStore::from_json(const json::ObjectReader& r) {
  SnippetStore s;
  s.entries = r.required<std::vector<SnippetEntry>>("entries");
  return s;
}

json::Json SnippetStore::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& e : entries) list.push_back(e.to_json());
  json::Json j = json::Json::object();
  j["entries"] = std::move(list);
  return j;
}

SnippetStore SnippetStore::load(const std::filesystem::path& path) {
  return storage::load_store<SnippetStore>(path, kSnippetsLabel, SnippetStore{});
}

storage::IoStatus SnippetStore::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kSnippetsLabel, *this);
}

std::vector<phrase_match::Phrase> SnippetStore::phrases() const {
  std::vector<phrase_match::Phrase> list;
  for (const auto& entry : entries) {
    auto words = phrase_match::phrase_words(entry.trigger);
    // A trigger that yields no words could never match, so it is left out instead of becoming an
    // empty phrase.
    if (words.empty()) continue;
    list.push_back(phrase_match::Phrase{std::move(words), entry.expansion});
  }
  phrase_match::sort_longest_first(list);
  return list;
}

phrase_match::Replaced SnippetStore::expand_reporting(std::string_view text) const {
  // The phrase list is built again on every call, so the cost of each expansion grows with the
  // number of snippets.
  return phrase_match::replace_phrases(text, phrases(), /*bare_when_whole=*/true);
}

std::string SnippetStore::expand(std::string_view text) const {
  return expand_reporting(text).text;
}

bool SnippetStore::remove(std::string_view trigger) {
  const auto before = entries.size();
  // Every case-variant duplicate of the trigger goes in one pass, not just the first.
  std::erase_if(entries, [&](const SnippetEntry& e) {
    return text::eq_ignore_ascii_case(e.trigger, trigger);
  });
  // True when at least one entry was removed, found by comparing sizes.
  return entries.size() != before;
}

}  // namespace tavlo::core::snippets
