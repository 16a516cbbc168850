// The hub's commands reference against the core's command grammar: every phrase the page
// teaches (each row's example, the short forms its notes quote as “Kobu, …”, each option of a
// slot, and the bare trigger of a row without an example) must give the command the row names,
// in its language; the spoken line and paragraph breaks must be no command but a layout
// marker; and a row's "Also typed" badge must agree with what the typed-command window runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/hotkey/tap/typed_command.h"
#include "core/cleanup/layout.h"
#include "core/command/command.h"
#include "core/command/grammar.h"
#include "core/json/json.h"
#include "tests/support/files.h"

namespace tavlo::test {
namespace {

namespace cmd = core::command;
using core::json::Json;

Json reference() {
  auto parsed = core::json::parse(read_text_file(TAVLO_COMMAND_REFERENCE));
  EXPECT_TRUE(parsed) << TAVLO_COMMAND_REFERENCE;
  return parsed ? *parsed : Json();
}

// The command as the reference names it: the kind, with the pull-up target or the transform
// kind, but without the words the user fills in ("PullUp(HistorySearch)", "OpenApp").
std::string kind_name(const cmd::Command& command) {
  const std::string full = cmd::describe(command);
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

std::string text_of(const Json& row, const char* key) {
  return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

// Phrases quoted in the row's texts as the user says them: “Kobu, …”.
std::vector<std::string> quoted_phrases(const Json& row) {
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

struct Taught {
  std::string phrase;
  bool from_trigger = false;
};

std::vector<Taught> phrases_of(const Json& row) {
  std::vector<Taught> out;
  const std::string trigger = text_of(row, "trigger");
  const bool slot = trigger.find('[') != std::string::npos;
  if (row.contains("options")) {
    const auto open = trigger.find('['), close = trigger.find(']');
    for (const auto& option : row["options"])
      out.push_back({trigger.substr(0, open) + option.get<std::string>() + trigger.substr(close + 1), true});
  } else if (!slot && !row.contains("example")) {
    out.push_back({trigger, true});
  }
  if (row.contains("example")) out.push_back({text_of(row, "example")});
  for (auto& q : quoted_phrases(row)) out.push_back({std::move(q)});
  return out;
}

class CommandsReference : public ::testing::TestWithParam<const char*> {};

TEST_P(CommandsReference, EveryPhraseThePageTeachesGivesTheCommandItNames) {
  const std::string language = GetParam();
  const bool spanish = language == "spanish";
  const Json data = reference();
  ASSERT_TRUE(data.contains(language));
  std::size_t rows = 0, checked = 0;
  for (const auto& group : data[language]["groups"]) {
    for (const auto& row : group["commands"]) {
      ++rows;
      const std::string trigger = text_of(row, "trigger");
      const std::string expected = text_of(row, "command");
      const auto taught = phrases_of(row);
      if (expected == "Snippet") {
        // A snippet trigger is the user's own text, expanded by the snippet store, not a command.
        EXPECT_TRUE(row.value("typedOnly", false)) << trigger;
        continue;
      }
      ASSERT_FALSE(taught.empty()) << language << ": the row " << trigger << " teaches no phrase";
      for (const auto& t : taught) {
        ++checked;
        const auto match = cmd::match_command(t.phrase, spanish);
        if (expected.starts_with("Layout(")) {
          EXPECT_FALSE(match) << language << ": \"" << t.phrase << "\" gave " << cmd::describe(match->command);
          const std::string marker(expected == "Layout(line)" ? core::cleanup::kLineMarker : core::cleanup::kParagraphMarker);
          EXPECT_NE(core::cleanup::pre_normalize_layout(t.phrase).find(marker), std::string::npos)
              << language << ": \"" << t.phrase << "\" is no " << expected;
          continue;
        }
        ASSERT_TRUE(match) << language << ": \"" << t.phrase << "\" (row " << trigger << ") is no command; the page says "
                           << expected;
        EXPECT_EQ(kind_name(match->command), expected)
            << language << ": \"" << t.phrase << "\" (row " << trigger << ") gives " << cmd::describe(match->command);
      }
    }
  }
  EXPECT_EQ(rows, 35u);
  EXPECT_GE(checked, 35u);
}

TEST_P(CommandsReference, TheTypedBadgesAgreeWithTheTypedCommandWindow) {
  const std::string language = GetParam();
  const bool spanish = language == "spanish";
  const Json data = reference();
  for (const auto& group : data[language]["groups"]) {
    for (const auto& row : group["commands"]) {
      const std::string expected = text_of(row, "command");
      // Rows to a contact run typed once the name is a saved contact, which needs the contacts
      // store; the snippet row and the spoken breaks are no grammar command.
      if (expected == "Snippet" || expected.starts_with("Layout(") || expected == "BlankEmailTo" ||
          expected == "BlankWhatsappTo")
        continue;
      const bool badge = row.value("alsoTyped", false) || row.value("typedOnly", false);
      // What the user types: the bare trigger where it is a command, else the first phrase.
      std::optional<cmd::CommandMatch> match = cmd::match_command(text_of(row, "trigger"), spanish);
      if (!match) {
        for (const auto& t : phrases_of(row))
          if ((match = cmd::match_command(t.phrase, spanish))) break;
      }
      ASSERT_TRUE(match) << text_of(row, "trigger");
      EXPECT_EQ(app::hotkey::imp::typed_supported(*match), badge)
          << language << ": the row " << text_of(row, "trigger") << " (" << cmd::describe(match->command) << ") "
          << (badge ? "shows" : "lacks") << " the typed badge";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, CommandsReference, ::testing::Values("english", "spanish"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tavlo::test
