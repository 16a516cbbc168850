// The hub's command reference (ui/src/hub/pages/commandReference.json) as the C++ tests read
// it: each row names the command the core's grammar gives for its phrases, written the way
// `reference_kind` writes a command.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command/command.h"
#include "core/json/json.h"
#include "tests/support/files.h"

namespace tavlo::test {

inline core::json::Json read_json_file(const std::filesystem::path& file) {
  auto parsed = core::json::parse(read_text_file(file));
  EXPECT_TRUE(parsed) << file;
  return parsed ? *parsed : core::json::Json();
}

// The command as the reference names it: the kind, with the pull-up target or the transform
// kind, but without the words the user fills in ("PullUp(HistorySearch)", "OpenApp").
inline std::string reference_kind(const core::command::Command& command) {
  const std::string full = core::command::describe(command);
  const auto open = full.find('(');
  if (open == std::string::npos) return full;
  const std::string kind = full.substr(0, open);
  if (kind == "Transform") return full;
  if (kind == "PullUp") {
    const auto end = full.find_first_of("()", open + 1);
    return full.substr(0, end) + ")";
  }
  return kind;
}

// A text field of a row, empty when it has none.
inline std::string text_of(const core::json::Json& row, const char* key) {
  return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

// Phrases quoted in a row's texts as the user says them: “Kobu, …”.
inline std::vector<std::string> quoted_phrases(const core::json::Json& row) {
  static constexpr std::string_view kOpen = "\u201CKobu, ";
  static constexpr std::string_view kClose = "\u201D";
  std::vector<std::string> out;
  for (const char* key : {"purpose", "usageNote", "note", "typedNote"}) {
    const std::string text = text_of(row, key);
    for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
      const std::size_t from = at + std::string_view("\u201C").size();
      const std::size_t end = text.find(kClose, from);
      if (end != std::string::npos) out.push_back(text.substr(from, end - from));
    }
  }
  return out;
}

// Every phrase a row teaches: each option of its slot, or its bare trigger when it has neither
// a slot nor an example; then its example and the phrases its texts quote.
inline std::vector<std::string> taught_phrases(const core::json::Json& row) {
  std::vector<std::string> out;
  const std::string trigger = text_of(row, "trigger");
  const bool slot = trigger.find('[') != std::string::npos;
  if (row.contains("options")) {
    const auto open = trigger.find('['), close = trigger.find(']');
    for (const auto& option : row["options"])
      out.push_back(trigger.substr(0, open) + option.get<std::string>() + trigger.substr(close + 1));
  } else if (!slot && !row.contains("example")) {
    out.push_back(trigger);
  }
  if (row.contains("example")) out.push_back(text_of(row, "example"));
  for (auto& q : quoted_phrases(row)) out.push_back(std::move(q));
  return out;
}

// The phrases a user would type from a row, in the order they would try them: its bare trigger
// where that has no slot to fill, then every phrase it teaches.
inline std::vector<std::string> typed_candidates(const core::json::Json& row) {
  std::vector<std::string> out;
  if (const std::string trigger = text_of(row, "trigger"); trigger.find('[') == std::string::npos)
    out.push_back(trigger);
  for (auto& phrase : taught_phrases(row)) out.push_back(std::move(phrase));
  return out;
}

}  // namespace tavlo::test
