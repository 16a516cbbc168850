/*
 * Builds the tables of spoken layout commands from three constant arrays: each wake form in
 * kWakeForms is paired with each English and Spanish command, and three extra English phrasings
 * are appended. The accessors return views over static data. The phrase table is a function-local
 * static built once on the first call, so every returned span or reference stays valid for the
 * program's lifetime.
 */
#include "core/cleanup/layout_phrases.h"

#include <utility>

namespace tavlo::core::cleanup {

namespace {

// "ku ku", "ke ke" and "meet ke" are two words; "kobo-y" is one word with a hyphen.
constexpr std::string_view kWakeForms[] = {
    "kobu", "kobby", "koru",  "ku ku", "ke ke", "kobo",  "koboy", "kobo-y",
    "gobu", "kowu",  "kobie", "kobut", "kobuk", "kobe",  "kb",
};

// Accented and unaccented Spanish spellings are separate rows, so each wake form yields six
// phrases.
constexpr std::pair<std::string_view, LayoutBreak> kCommands[] = {
    {"new paragraph", LayoutBreak::Paragraph}, {"nuevo párrafo", LayoutBreak::Paragraph},
    {"nuevo parrafo", LayoutBreak::Paragraph}, {"new line", LayoutBreak::Line},
    {"nueva línea", LayoutBreak::Line},        {"nueva linea", LayoutBreak::Line},
};

// Forms heard only with English commands.
constexpr std::pair<std::string_view, LayoutBreak> kExtraRows[] = {
    {"meet ke new paragraph", LayoutBreak::Paragraph},
    {"meet ke new line", LayoutBreak::Line},
    {"kobu newline", LayoutBreak::Line},
};

constexpr std::string_view kFuzzyWakeList[] = {
    "kobby", "koboy", "kobie", "kobut", "kobuk", "koru",
    "kobo",  "gobu",  "kowu",  "kobe",  "kobu",  "kb",
};

}  // namespace

std::span<const std::string_view> layout_wake_forms() { return kWakeForms; }

const std::vector<LayoutPhrase>& layout_phrase_table() {
  static const std::vector<LayoutPhrase> table = [] {
    std::vector<LayoutPhrase> rows;
    // Wake forms are the outer loop, so the six commands for "kobu" come first; 15 forms times 6
    // commands plus 3 extra rows gives 93.
    for (std::string_view form : kWakeForms)
      for (const auto& [command, kind] : kCommands)
        rows.push_back({std::string(form) + " " + std::string(command), kind});
    for (const auto& [phrase, kind] : kExtraRows) rows.push_back({std::string(phrase), kind});
    return rows;
  }();
  return table;
}

std::span<const std::string_view> fuzzy_wake_list() { return kFuzzyWakeList; }

}  // namespace tavlo::core::cleanup
