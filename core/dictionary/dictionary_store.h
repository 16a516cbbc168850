// The user's dictionary (dictionary.json): the correct form of words the recogniser keeps
// getting wrong, with the forms heard instead. Every plain dictation passes through apply()
// before snippets and cleanup; the longest misheard form is tried first, and among forms of
// equal length the entry added first wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/storage/io_error.h"
#include "core/text/phrase_match.h"

namespace tavlo::core::dictionary {

inline constexpr std::string_view kDictionaryFile = "dictionary.json";
inline constexpr std::string_view kDictionaryLabel = "dictionary";

// Who added an entry; matching ignores it.
enum class DictionarySource { Manual, Auto };

struct DictionaryEntry {
  std::string correct;
  std::vector<std::string> mishears;
  DictionarySource source = DictionarySource::Manual;

  bool operator==(const DictionaryEntry&) const = default;
  static DictionaryEntry from_json(const json::ObjectReader& r);
  json::Json to_json() const;
};

struct DictionaryStore {
  std::vector<DictionaryEntry> entries;  // insertion order

  // Never fails: a missing, locked or unreadable file gives an empty dictionary.
  static DictionaryStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // Misheard forms replaced by their correct form. With at least one form the words come
  // back joined by single spaces, match or not; with none the text is returned as it is.
  std::string apply(std::string_view text) const;

  // Drops every entry whose correct form equals `correct`, ASCII letters case-blind.
  bool remove(std::string_view correct);

  // The phrase list apply() uses: longest first, stable among equal lengths.
  std::vector<phrase_match::Phrase> phrases() const;

  bool operator==(const DictionaryStore&) const = default;
  static DictionaryStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;
};

}  // namespace tavlo::core::dictionary

namespace tavlo::core::json {

template <>
struct EnumNames<dictionary::DictionarySource> {
  using S = dictionary::DictionarySource;
  static constexpr std::array<std::pair<S, std::string_view>, 2> names{{
      {S::Manual, "manual"},
      {S::Auto, "auto"},
  }};
};

}  // namespace tavlo::core::json
