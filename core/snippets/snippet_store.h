// The user's snippets (snippets.json): a short trigger phrase, spoken or typed, becomes a
// longer text. Every plain dictation passes through expand() after the dictionary; the
// longest trigger is tried first, and among triggers of equal length the snippet added first
// wins. A trigger that is the whole text gives the bare expansion, without the punctuation
// that followed it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/storage/io_error.h"
#include "core/text/phrase_match.h"

namespace tavlo::core::snippets {

inline constexpr std::string_view kSnippetsFile = "snippets.json";
inline constexpr std::string_view kSnippetsLabel = "snippets";

struct SnippetEntry {
  std::string trigger;
  std::string expansion;

  bool operator==(const SnippetEntry&) const = default;
  static SnippetEntry from_json(const json::ObjectReader& r);
  json::Json to_json() const;
};

struct SnippetStore {
  std::vector<SnippetEntry> entries;  // insertion order

  // Never fails: a missing, locked or unreadable file gives no snippets.
  static SnippetStore load(const std::filesystem::path& path);
  storage::IoStatus save(const std::filesystem::path& path) const;

  // The text with its triggers expanded. With at least one snippet the words come back
  // joined by single spaces, expanded or not, so comparing the result with the input does
  // not tell whether anything expanded: use expand_reporting for that.
  std::string expand(std::string_view text) const;
  // The same text, and whether at least one trigger matched. The dictation controller counts
  // one snippet expansion per dictation exactly when `matched` is true.
  phrase_match::Replaced expand_reporting(std::string_view text) const;

  // Drops every snippet whose trigger equals `trigger`, ASCII letters case-blind.
  bool remove(std::string_view trigger);

  // The phrase list expand() uses: longest first, stable among equal lengths.
  std::vector<phrase_match::Phrase> phrases() const;

  bool operator==(const SnippetStore&) const = default;
  static SnippetStore from_json(const json::ObjectReader& r);
  json::Json to_json() const;
};

}  // namespace tavlo::core::snippets
