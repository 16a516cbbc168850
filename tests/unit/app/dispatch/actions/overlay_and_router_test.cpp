// The overlay's status and summary lines, and the router's simple actions: copying, the two
// web searches with their percent-encoding, and the kinds the router leaves alone.
#include <string>
#include <vector>

#include "app/dispatch/actions/router.h"
#include "app/dispatch/voice_actions.h"
#include "core/json/json.h"
#include "core/text/url.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {
namespace {

namespace dispatch = app::dispatch;
namespace cmd = core::command;
using platform::OpenError;
using Call = platform::fake::RecordingOpener::Call;
using core::settings::Language;

// Checks percent_encode, the overlay's status and summary events, capitalize_first, and the router
// calls that copy text or open a web search. The router runs against fakes from the ActionsTest
// fixture: the opener records every target it is asked to open and can be set to fail, and the
// desktop holds a pasteboard that can be set to fail. statuses() and log() read back what the user
// and the log saw. Failures reach the user as a status starting Error: and the log as a [kobu]
// line, and start(Language) switches the texts checked here to Spanish.
TEST(PercentEncode, KeepsOnlyTheUnreservedCharacters) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Every byte outside A-Z, a-z, 0-9 and -._~ becomes %XX in uppercase hex: é is two UTF-8 bytes
  // and so two escapes, a space is %20 rather than +, and % itself becomes %25.
  for (const auto& c : std::vector<Case>{
           {"café & crème", "caf%C3%A9%20%26%20cr%C3%A8me"},
           {"AZaz09-._~", "AZaz09-._~"},
           {"a+b/c?d=e#f", "a%2Bb%2Fc%3Fd%3De%23f"},
           {"100% sure", "100%25%20sure"},
           {"", ""},
       })
    EXPECT_EQ(core::text::percent_encode(c.text), c.encoded) << c.text;
}

using OverlayStatus = ActionsTest;

TEST_F(OverlayStatus, StatusLinesAreNeverStickyAndFailuresSayError) {
  dispatch::status_result(*sink, "Copied", std::nullopt);
  dispatch::status_result(*sink, "Copied", std::string("the clipboard is gone"));
  // Whether the call fails depends on an error being given, not on its content: an empty error
  // string still fails and leaves the bare prefix.
  dispatch::status_result(*sink, "Copied", std::string());
  const auto events = sink->named(app::event::kStatus);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].window, "kobu_bar");
  // sticky is false in every case here.
  EXPECT_EQ(core::json::compact(events[0].payload), R"({"text":"Copied","ok":true,"sticky":false})");
  EXPECT_EQ(core::json::compact(events[1].payload),
            R"({"text":"Error: the clipboard is gone","ok":false,"sticky":false})");
  EXPECT_EQ(events[2].payload["text"], "Error: ");
}

TEST_F(OverlayStatus, CapitalizesTheFirstCharacterWithItsFullMapping) {
  EXPECT_EQ(dispatch::capitalize_first("égal"), "Égal");
  // With the full mapping, ß uppercases to the two letters SS, so the result grows by one
  // character while the rest stays unchanged.
  EXPECT_EQ(dispatch::capitalize_first("ßtraße"), "SStraße");
  EXPECT_EQ(dispatch::capitalize_first("rápida"), "Rápida");
  // An empty input stays empty.
  EXPECT_EQ(dispatch::capitalize_first(""), "");
}

TEST_F(OverlayStatus, SummaryCardAndFocus) {
  dispatch::emit_summary(*sink, {"Summary", ""});
  const auto cards = sink->named(app::event::kSummary);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].window, "kobu_bar");
  EXPECT_EQ(core::json::compact(cards[0].payload), R"({"heading":"Summary","text":""})");

  // overlay_window takes no sink; its only visible effect is asking the window fake to focus the
  // overlay.
  dispatch::overlay_window();
  EXPECT_EQ(windows->calls(), std::vector<std::string>{"focus_overlay"});
}

using Router = ActionsTest;

TEST_F(Router, DriveSearchOpensTheSearchPageOrTheHomePage) {
  // The query is trimmed before encoding, and a query that is blank once trimmed opens the My
  // Drive page instead of an empty search.
  dispatch::search_drive(*sink, "  café & crème ");
  dispatch::search_drive(*sink, " \t ");
  EXPECT_EQ(opener->calls(),
            (std::vector<Call>{{Call::Kind::Target, "https://drive.google.com/drive/search?q=caf%C3%A9%20%26%20cr%C3%A8me"},
                               {Call::Kind::Target, "https://drive.google.com/drive/my-drive"}}));
  // Both the search and the fallback report the same success.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Opened in Google Drive|ok|brief", "Opened in Google Drive|ok|brief"}));
}

TEST_F(Router, WebSearchOfNothingOpensNothing) {
  // A blank Google query, unlike a blank Drive one, opens nothing and fails, and its status has no
  // Error: prefix.
  dispatch::search_google(*sink, "   ");
  EXPECT_TRUE(opener->calls().empty());
  EXPECT_EQ(statuses(), std::vector<std::string>{"No search query|failed|brief"});

  dispatch::search_google(*sink, "café & crème");
  EXPECT_EQ(opener->calls(),
            (std::vector<Call>{{Call::Kind::Target, "https://www.google.com/search?q=caf%C3%A9%20%26%20cr%C3%A8me"}}));
  EXPECT_EQ(statuses().back(), "Opened in Google|ok|brief");
}

TEST_F(Router, AFailedOpenShowsTheOpenersReasonInTheLanguage) {
  // Every target fails with this error; its message appears after open failed: in the status.
  opener->fail_targets(OpenError{OpenError::Kind::Failed, "no browser", 4});
  dispatch::search_google(*sink, "weather");
  dispatch::search_drive(*sink, "budget");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Error: open failed: no browser|failed|brief",
                                                  "Error: open failed: no browser|failed|brief"}));
  // Each failure also writes a [kobu] log line that names which search failed.
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[kobu] google search failed to open: open failed: no browser"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[kobu] drive search failed to open: open failed: no browser"),
            lines.end());

  start(Language::Spanish);
  opener->fail_targets(OpenError{OpenError::Kind::Failed, "no browser", 4});
  dispatch::search_google(*sink, "tiempo");
  // An empty query takes the no-query path and never reaches the failing opener, so its text has
  // no Error: prefix.
  dispatch::search_google(*sink, "");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Error: no se pudo abrir: no browser|failed|brief",
                                                  "Sin consulta de búsqueda|failed|brief"}));
}

TEST_F(Router, CopyPutsTheWordsOnTheClipboard) {
  dispatch::run_text_command(*sink, cmd::Copy{}, "call the bank", 0, 0);
  EXPECT_EQ(desktop->pasteboard_text(), "call the bank");
  EXPECT_EQ(statuses(), std::vector<std::string>{"Copied|ok|brief"});

  // Once the pasteboard fails, copy reports the pasteboard's own message both as a status and as a
  // log line.
  desktop->fail_pasteboard("pasteboard unavailable");
  dispatch::run_text_command(*sink, cmd::Copy{}, "again", 0, 0);
  EXPECT_EQ(statuses().back(), "Error: pasteboard unavailable|failed|brief");
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[kobu] copy failed: pasteboard unavailable"), lines.end());
}

TEST_F(Router, KindsWithoutAnActionDoNothing) {
  // These kinds reach run_text_command, but it emits no event for them and opens nothing.
  dispatch::run_text_command(*sink, cmd::PressEnter{}, "hello", 0, 0);
  dispatch::run_text_command(*sink, cmd::AddNote{}, "hello", 0, 0);
  dispatch::run_text_command(*sink, cmd::Transform{core::cleanup::TransformKind::Shorten}, "hello", 0, 0);
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(opener->calls().empty());
}

TEST_F(Router, MailAndWhatsappCommandsStageTheirCards) {
  dispatch::run_text_command(*sink, cmd::BlankEmail{}, " hello ", 0, 0);
  // No contact store: nobody is found.
  dispatch::run_text_command(*sink, cmd::BlankEmailTo{}, "ana hello", 0, 0);
  dispatch::run_text_command(*sink, cmd::BlankWhatsapp{}, " hello ", 0, 0);
  dispatch::run_text_command(*sink, cmd::BlankWhatsappTo{}, "ana hello", 0, 0);
  ASSERT_EQ(sink->named(app::event::kEmailConfirm).size(), 1u);
  // The email body is trimmed, with Hi, and a blank line put before it; the WhatsApp body is only
  // trimmed.
  EXPECT_EQ(sink->named(app::event::kEmailConfirm)[0].payload["body"], "Hi,\n\nhello");
  ASSERT_EQ(sink->named(app::event::kWhatsappConfirm).size(), 1u);
  EXPECT_EQ(sink->named(app::event::kWhatsappConfirm)[0].payload["body"], "hello");
  // Each To variant fails to find ana and stages nothing, so there is exactly one card of each
  // kind.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Error: Couldn't find that contact|failed|brief",
                                                  "Error: Couldn't find that contact|failed|brief"}));
}

}  // namespace
}  // namespace tavlo::test
