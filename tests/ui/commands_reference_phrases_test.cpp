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
#include "tests/support/command_reference.h"

namespace tavlo::test {
namespace {

namespace cmd = core::command;
using core::json::Json;

Json reference() { return read_json_file(TAVLO_COMMAND_REFERENCE); }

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
      const auto taught = taught_phrases(row);
      if (expected == "Snippet") {
        // A snippet trigger is the user's own text, expanded by the snippet store, not a command.
        EXPECT_TRUE(row.value("typedOnly", false)) << trigger;
        continue;
      }
      ASSERT_FALSE(taught.empty()) << language << ": the row " << trigger << " teaches no phrase";
      for (const auto& phrase : taught) {
        ++checked;
        const auto match = cmd::match_command(phrase, spanish);
        if (expected.starts_with("Layout(")) {
          EXPECT_FALSE(match) << language << ": \"" << phrase << "\" gave " << cmd::describe(match->command);
          const std::string marker(expected == "Layout(line)" ? core::cleanup::kLineMarker : core::cleanup::kParagraphMarker);
          EXPECT_NE(core::cleanup::pre_normalize_layout(phrase).find(marker), std::string::npos)
              << language << ": \"" << phrase << "\" is no " << expected;
          continue;
        }
        ASSERT_TRUE(match) << language << ": \"" << phrase << "\" (row " << trigger << ") is no command; the page says "
                           << expected;
        EXPECT_EQ(reference_kind(match->command), expected)
            << language << ": \"" << phrase << "\" (row " << trigger << ") gives " << cmd::describe(match->command);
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
      // What the user types: the first phrase of the row that is a command.
      std::optional<cmd::CommandMatch> match;
      for (const auto& phrase : typed_candidates(row))
        if ((match = cmd::match_command(phrase, spanish))) break;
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
