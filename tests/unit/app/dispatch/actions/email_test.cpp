// The e-mail card on the simulated desktop with a scripted mail program: the composed body and
// its caret, contacts, the reply subject, the recipient field, the message handed to the mail
// program, and what a confirm keeps, counts and shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch/actions/email.h"
#include "app/dispatch/actions/mail_message.h"
#include "app/hub/store_slots.h"
#include "app/settings/settings_store.h"
#include "core/storage/atomic_write.h"
#include "core/json/json.h"
#include "platform/fake/scripted_program_runner.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {
namespace {

namespace dispatch = app::dispatch;
namespace hub = app::hub;
using core::settings::Language;
using core::settings::Settings;
using platform::ProgramExit;

// One composed-body case: the settings to apply, the recipient and spoken text, the body expected
// and the caret position counted in UTF-16 units.
struct BodyCase {
  const char* name;
  Language language;
  const char* greeting;
  const char* sign_off;
  const char* signature;
  const char* display_name;
  const char* recipient;
  const char* text;
  const char* body;
  std::uint64_t cursor;
};

class ComposedBody : public ActionsTest, public ::testing::WithParamInterface<BodyCase> {};

// Each case installs settings that differ from the defaults only in the greeting, sign-off,
// signature and display name, then composes a card from the text and the recipient.
TEST_P(ComposedBody, LaysOutGreetingTextAndSignOffWithTheCaretAfterTheText) {
  const BodyCase& c = GetParam();
  start(c.language);
  Settings s = Settings::defaults();
  s.email_greeting = c.greeting;
  s.email_sign_off = c.sign_off;
  s.email_signature = c.signature;
  s.display_name = c.display_name;
  app::hotkey::imp::init_settings_store(s);
  const auto card = dispatch::compose_card(c.text, c.recipient);
  EXPECT_EQ(card.body, c.body);
  EXPECT_EQ(card.body_cursor, c.cursor);
}

// Caret worked out: "Hi,\n\n" is 5 units and "see you soon" 12, so 17; "Hello Support," plus two
// newlines is 16 and "dinner at eight" 15, so 31; blank greetings fall back to the language
// default and the text is trimmed.
INSTANTIATE_TEST_SUITE_P(
    Email, ComposedBody,
    ::testing::Values(
        BodyCase{"BlankSettings", Language::English, "   ", "", "", "", "", "  see you soon ", "Hi,\n\nsee you soon",
                 5 + 12},
        BodyCase{"NamedContactWithSignature", Language::English, "Hello", "", "Front Desk", "", "Support",
                 "dinner at eight", "Hello Support,\n\ndinner at eight\n\nBest,\nFront Desk", 31},
        // U+1F389 is two UTF-16 units; "é" one.
        BodyCase{"AstralCharacterCountsTwo", Language::English, "", "", "", "", "", "caf\xC3\xA9 \xF0\x9F\x8E\x89",
                 "Hi,\n\ncaf\xC3\xA9 \xF0\x9F\x8E\x89", 5 + 7},
        BodyCase{"SpanishDefaultsAndTheDisplayNameAsSignature", Language::Spanish, "", " ", "  ", " Ana  ", " ",
                 "hasta luego", "Hola,\n\nhasta luego\n\nSaludos,\nAna", 18},
        BodyCase{"SignatureWinsOverDisplayNameAndSignOffIsKept", Language::English, " Dear ", " Cheers, ",
                 " Bo ", "Ana", "", "", "Dear,\n\n\n\nCheers,\nBo", 7},
        BodyCase{"SignOffWithoutAnySignatureIsDropped", Language::English, "Hey", "Thanks,", "", " ", "", "ok",
                 "Hey,\n\nok", 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Whitespace of any kind between words, tabs and newlines included, becomes one space; past eight
// words the rest is cut and an ellipsis added, while trailing full stops are removed.
TEST(EmailReplySubject, TakesEightWordsOrTheWholeReplyWithoutTrailingStops) {
  struct Case {
    const char* reply;
    const char* subject;
  };
  for (const Case& c : std::vector<Case>{
           {"one two three four five six seven eight nine", "Re: one two three four five six seven eight…"},
           {"  one\ttwo three four five six seven eight\nnine ten.", "Re: one two three four five six seven eight…"},
           {"one two three four five six seven eight.", "Re: one two three four five six seven eight"},
           {"Sounds good...", "Re: Sounds good"},
           {"  Sure. ", "Re: Sure"},
           {"", "Re: "},
       })
    EXPECT_EQ(dispatch::email_reply_subject(c.reply), c.subject) << c.reply;
}

// The field is split on commas, each piece is trimmed and empty pieces are skipped; one piece that
// cannot be an address refuses the whole field, and a field with no address at all gives nullopt.
TEST(Recipients, AreSplitTrimmedAndRefusedWhenOneCannotBeAnAddress) {
  using V = std::vector<std::string>;
  struct Case {
    const char* field;
    std::optional<V> recipients;
  };
  for (const Case& c : std::vector<Case>{
           {" ana@example.com , ,bo@example.org ", V{"ana@example.com", "bo@example.org"}},
           {"ana@example.com", V{"ana@example.com"}},
           {"Ana Lopez", std::nullopt},
           {"", std::nullopt},
           {" , ", std::nullopt},
           {"ana@example.com, Bo", std::nullopt},
           // A line break would start a header of its own; a leading dash would be an option.
           {"ana@example.com\nBcc: eve@example.net", std::nullopt},
           {"ana@exa\rmple.com", std::nullopt},
           {"-oQ/tmp@example.com", std::nullopt},
           {"ana@example.com, --help@x", std::nullopt},
       })
    EXPECT_EQ(dispatch::parse_recipients(c.field), c.recipients) << c.field;
}

// Reads in binary mode so that the golden file is compared byte for byte, with no newline
// translation.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The subject carries a newline followed by a Bcc line, and the body is long enough that it has to
// be wrapped; the whole message has to match the golden file exactly.
TEST(MailMessage, IsPlainUtf8WithAnEncodedSubjectAndAQuotedPrintableBody) {
  const std::string message = dispatch::compose_mail_message(
      {"ana@example.com", "bo@example.org"}, "Reunión del lunes\nBcc: eve@example.net",
      "Hola Ana,\n\n¿Nos vemos a las 8? Llevo el café ☕.\nUna línea muy larga que sigue y sigue para que el "
      "cuerpo tenga que partirse en varias líneas de setenta y seis caracteres como mucho.\n\nSaludos,\nBo");
  EXPECT_EQ(message, read_file(TAVLO_GOLDEN_DIR "/mail_message.eml")) << message;
  // Whatever the subject said, only the headers we wrote are there.
  EXPECT_EQ(message.find("\nBcc:"), std::string::npos);
}

// A body whose every character Latin-1 also has used to go out as Latin-1 bytes under a UTF-8
// label: the reader saw "Se\xF1or".
TEST(MailMessage, ABodyOfLatinLettersStaysUtf8) {
  const std::string message = dispatch::compose_mail_message({"ana@example.com"}, "Hola", "Señor, café a las 8");
  // The encoded bytes of "ñ" and "é" show that the body is written as UTF-8 and quoted-printable,
  // matching the charset label.
  EXPECT_NE(message.find("\n\nSe=C3=B1or, caf=C3=A9 a las 8"), std::string::npos) << message;
  EXPECT_NE(message.find("charset=utf-8"), std::string::npos) << message;
}

// The mail library folded a subject holding the start of an encoded word beside a long run of
// characters it encodes into a line that began without white space: a header line of the
// user's making. Every header line is now one of ours or a continuation, and the subject reads
// back as typed (its line breaks as spaces).
TEST(MailMessage, NoSubjectStartsAHeaderLineOfItsOwn) {
  const std::pair<std::string, std::string> subjects[] = {
      {"Re: =?x?q? !!!!!!!!!!!!!!" + std::string(64, '?'), "Re: =?x?q? !!!!!!!!!!!!!!" + std::string(64, '?')},
      {"=?u?q? w!!!!!!\x01" "5!!!!\n\n\x1d\x1d\x1d" "FU_KEY_CREATE ñandú",
       "=?u?q? w!!!!!!\x01" "5!!!!  \x1d\x1d\x1d" "FU_KEY_CREATE ñandú"},
  };
  // The header names compose_mail_message writes; any header line must either start with one of
  // these or be a continuation that starts with a space or a tab.
  const std::string_view ours[] = {"To: ", "Subject: ", "MIME-Version: ", "Content-Type: ", "Content-Transfer-Encoding: "};
  for (const auto& [subject, as_typed] : subjects) {
    const std::string message = dispatch::compose_mail_message({"ana@example.com"}, subject, "body");
    // Only the header block is checked, which ends at the first empty line.
    std::istringstream header(message.substr(0, message.find("\n\n")));
    std::string line, decoded;
    bool in_subject = false;
    while (std::getline(header, line)) {
      const bool continued = line.starts_with(' ') || line.starts_with('\t');
      EXPECT_TRUE(continued || std::any_of(std::begin(ours), std::end(ours), [&](auto f) { return line.starts_with(f); }))
          << line << "\n" << message;
      // A header line that is not a continuation decides whether the lines that follow belong to
      // the subject.
      if (!continued) in_subject = line.starts_with("Subject: ");
      if (!in_subject) continue;
      // Eight characters cut "Subject:" off, and the space left behind is skipped by >>;
      // continuation lines are split into words whole.
      std::istringstream words(line.substr(continued ? 0 : 8));
      for (std::string word; words >> word;) {
        // Every word of these subjects has to be a Q-encoded UTF-8 word, on a line of 76
        // characters at most.
        ASSERT_TRUE(word.starts_with("=?UTF-8?Q?") && word.ends_with("?=")) << word;
        EXPECT_LE(line.size(), 76u) << line;
        // Decoding starts after the 10-character "=?UTF-8?Q?" and stops before the closing "?=";
        // "=XX" is read as a hex byte and "_" as a space.
        for (std::size_t i = 10; i + 2 < word.size(); ++i) {
          if (word[i] == '=') {
            decoded += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
          } else {
            decoded += word[i] == '_' ? ' ' : word[i];
          }
        }
      }
    }
    // The decoded words are joined with no separator, so the subject reads back complete only if
    // the spaces between words were encoded inside the words; each newline comes back as a space.
    EXPECT_EQ(decoded, as_typed);
  }
}

// Every other subject is written exactly as before: these are the bytes a receiving program has
// always been given (folded, and encoded word by word only where a word is not ASCII).
TEST(MailMessage, AnOrdinarySubjectIsWrittenAsBefore) {
  const std::pair<std::string, std::string> subjects[] = {
      {"Plans", "Subject: Plans\n"},
      {"Notes from the planning meeting about the second quarter budget and the hiring plan for the team",
       "Subject: Notes from the planning meeting about the second quarter budget and\n"
       " the hiring plan for the team\n"},
      {"Reunión del lunes y del martes con el equipo de diseño y el de ventas, para el café",
       "Subject: =?UTF-8?B?UmV1bmnDs24=?= del lunes y del martes con el equipo de\n"
       " =?UTF-8?B?ZGlzZcOxbw==?= y el de ventas, para el =?UTF-8?B?Y2Fmw6k=?=\n"},
      {"Price = 5? Yes ?= no", "Subject: Price = 5? Yes ?= no\n"},
      {"tab\tinside", "Subject: tab\tinside\n"},
      {"Fiesta 🎉", "Subject: Fiesta =?UTF-8?B?8J+OiQ==?=\n"},
      {"  spaced  out  ", "Subject: spaced  out\n"},
  };
  for (const auto& [subject, header] : subjects) {
    const std::string message = dispatch::compose_mail_message({"ana@example.com"}, subject, "body");
    const std::size_t at = message.find("\nSubject: ");
    ASSERT_NE(at, std::string::npos) << message;
    // The length is taken up to the newline before "MIME-Version: ", so the expected header keeps
    // its final newline and Subject has to come just before MIME-Version.
    EXPECT_EQ(message.substr(at + 1, message.find("\nMIME-Version: ") - at), header) << subject;
  }
}

class EmailCard : public ActionsTest {
 protected:
  // By default a scripted runner is used that knows a program named "sendmail", so confirms reach
  // it without running anything real.
  void SetUp() override {
    ActionsTest::SetUp();
    use_programs(std::make_shared<platform::fake::ScriptedProgramRunner>(std::set<std::string>{"sendmail"}));
  }
  // Swaps in another scripted runner and starts again, so later confirms see only the programs
  // that runner knows.
  void use_programs(std::shared_ptr<platform::fake::ScriptedProgramRunner> p) {
    programs = p;
    start_with_programs(core::settings::Language::English);
  }
  // Sets the inherited runner member before start is called; each failure case below also restarts
  // through here with the same runner object.
  void start_with_programs(Language language) {
    program_runner = programs;
    start(language);
  }
  std::vector<std::string> cards() const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(app::event::kEmailConfirm)) out.push_back(core::json::compact(e.payload));
    return out;
  }
  // Both counters dereference the result of with(), so a test fills the stats slot before reading
  // them.
  std::uint64_t drafted() const {
    return *hub::stats_slot().with([](core::stats::StatsStore& s) { return s.lifetime_emails_drafted; });
  }
  std::uint64_t sent() const {
    return *hub::stats_slot().with([](core::stats::StatsStore& s) { return s.lifetime_emails_sent; });
  }
  std::shared_ptr<platform::fake::ScriptedProgramRunner> programs;
};

TEST_F(EmailCard, TwoCommandsLeaveTheSecondCardPendingAndCountTwoDrafts) {
  hub::stats_slot().fill({});
  dispatch::stage_blank_email(*sink, "first");
  dispatch::stage_blank_email(*sink, "second");
  // Carets: "Hi,\n\n" is 5 units, plus "first" makes 10 and plus "second" makes 11; each staging
  // focuses the overlay once and counts one draft.
  EXPECT_EQ(cards(), (std::vector<std::string>{
                         R"({"to_name":"","to_email":"","subject":"","body":"Hi,\n\nfirst","body_cursor":10})",
                         R"({"to_name":"","to_email":"","subject":"","body":"Hi,\n\nsecond","body_cursor":11})"}));
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"focus_overlay", "focus_overlay"}));
  EXPECT_EQ(drafted(), 2u);
  // Only the second card is still pending, so a single discard succeeds.
  EXPECT_TRUE(dispatch::discard_pending_email());
  EXPECT_FALSE(dispatch::discard_pending_email());
}

TEST_F(EmailCard, ContactsAreFoundByTheirFirstWordsOrWholeNameAndNeedAnAddress) {
  core::contacts::ContactStore contacts;
  contacts.entries = {{"Ana Lopez", "ana@example.com", std::nullopt},
                      {"Bo", std::nullopt, "+34 600 000 000"},
                      {"Support", "help@example.org", "555"}};
  hub::contacts_slot().fill(contacts);
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::string message;
  };
  // A contact is found by its name, in any case, at the start of the text; the rest, without a
  // leading comma or spaces, is the message; a contact without an e-mail address is no hit.
  for (const Case& c : std::vector<Case>{{"ana lopez dinner at eight", "Ana Lopez", "dinner at eight"},
                                         {"Support, the printer is down", "Support", "the printer is down"},
                                         {"  support ", "Support", ""},
                                         {"bo see you", std::nullopt, ""},
                                         {"bo", std::nullopt, ""},
                                         {"nobody here", std::nullopt, ""}}) {
    const auto hit = dispatch::contact_email(c.text);
    EXPECT_EQ(hit ? std::optional(hit->name) : std::nullopt, c.name) << c.text;
    if (hit) {
      EXPECT_EQ(hit->message, c.message) << c.text;
    }
  }

  dispatch::email_to_contact(*sink, "ana lopez dinner at eight");
  dispatch::email_to_contact(*sink, "bo see you");
  // Only the first command opens a card: "Hi Ana Lopez," plus two newlines is 15 units and the
  // message 15, so the caret is at 30; the second command gets an error status.
  EXPECT_EQ(cards(), std::vector<std::string>{
                         R"({"to_name":"Ana Lopez","to_email":"ana@example.com","subject":"","body":"Hi Ana Lopez,\n\ndinner at eight","body_cursor":30})"});
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: Couldn't find that contact|failed|brief"});
}

TEST_F(EmailCard, ANotLoadedContactStoreFindsNobody) {
  EXPECT_EQ(dispatch::contact_email("ana lopez hi"), std::nullopt);
  dispatch::email_to_contact(*sink, "ana lopez hi");
  EXPECT_TRUE(cards().empty());
}

TEST_F(EmailCard, ConfirmHandsTheEditedMessageToTheMailProgramAndCountsItSent) {
  hub::stats_slot().fill({});
  dispatch::stage_blank_email(*sink, "draft");
  // The recipient field is split and trimmed as in parse_recipients, and the empty piece between
  // the two commas is dropped.
  EXPECT_TRUE(dispatch::confirm_pending_email(" ana@example.com,, bo@example.org", "Plans", "See you"));
  const auto runs = programs->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "sendmail");
  // The addresses come after "--", so the mail program cannot read any of them as an option.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-i", "--", "ana@example.com", "bo@example.org"}));
  EXPECT_EQ(runs[0].timeout, std::chrono::milliseconds(60'000));
  // The input given to the program is the same text that compose_mail_message builds from the
  // parsed recipients, the subject and the body.
  EXPECT_EQ(runs[0].input, dispatch::compose_mail_message({"ana@example.com", "bo@example.org"}, "Plans", "See you"));
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Sent|ok|brief"});
  // The card is gone.
  EXPECT_FALSE(dispatch::confirm_pending_email("ana@example.com", "Plans", "See you"));
  EXPECT_FALSE(dispatch::discard_pending_email());
}

// The mail has gone, so the count stays when the statistics file cannot be written, and the
// next save that works writes it.
TEST_F(EmailCard, ASentMailStaysCountedWhenTheStatisticsSaveFails) {
  hub::stats_slot().fill({});
  // The hook runs before the rename of an atomic write and makes each save fail with ENOSPC until
  // it is cleared again.
  core::storage::set_before_rename_hook_for_tests([](const std::filesystem::path&) { return ENOSPC; });
  dispatch::stage_blank_email(*sink, "draft");
  const bool confirmed = dispatch::confirm_pending_email("ana@example.com", "Plans", "See you");
  // The hook is removed straight after the confirm, so the save done by the next staging can
  // succeed.
  core::storage::set_before_rename_hook_for_tests(nullptr);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(programs->runs().size(), 1u);
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(drafted(), 1u);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Sent|ok|brief"});

  dispatch::stage_blank_email(*sink, "another");
  // The next staging writes the whole store, the sent count kept in memory included: one sent and
  // two drafted.
  const auto saved = core::stats::StatsStore::load(hub::stats_slot().path());
  EXPECT_EQ(saved.lifetime_emails_sent, 1u);
  EXPECT_EQ(saved.lifetime_emails_drafted, 2u);
}

TEST_F(EmailCard, ARefusedOrFailedConfirmKeepsTheCard) {
  hub::stats_slot().fill({});
  struct Case {
    const char* name;
    std::optional<core::Result<ProgramExit>> answer;  // none: refused before any program runs
    const char* to;
    std::vector<std::string> statuses;
    std::vector<std::string> log;
  };
  // The first two cases fail to parse the recipients, so no program runs; in the others the
  // scripted answer decides the result: a non-zero exit, a time-out flag, or an error while
  // starting.
  const std::vector<Case> cases = {
      {"bare name", std::nullopt, "Ana", {}, {}},
      {"header in the recipient", std::nullopt, "ana@example.com\nBcc: x@y", {}, {}},
      {"non-zero exit",
       core::Result<ProgramExit>(ProgramExit{75, "\xFF msmtp: cannot connect to 127.0.0.1, port 9: Connection refused\n", false}),
       "ana@example.com",
       {"Error: Mail send failed: \xEF\xBF\xBD msmtp: cannot connect to 127.0.0.1, port 9: Connection refused|failed|brief"},
       {"[kobu] email delivery failed: Mail send failed: \xEF\xBF\xBD msmtp: cannot connect to 127.0.0.1, port 9: Connection refused"}},
      {"timed out", core::Result<ProgramExit>(ProgramExit{137, "", true}), "ana@example.com",
       {"Error: Mail send failed: timed out|failed|brief"},
       {"[kobu] email delivery failed: Mail send failed: timed out"}},
      {"not started", core::Result<ProgramExit>(core::Err(std::string("sendmail: Permission denied"))),
       "ana@example.com", {"Error: sendmail: Permission denied|failed|brief"},
       {"[kobu] email delivery failed: sendmail: Permission denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_with_programs(Language::English);
    hub::stats_slot().fill({});
    if (c.answer) programs->answer(*c.answer);
    // The runner and the log outlive each restart, so runs and log lines are measured from what
    // each case started with.
    const std::size_t runs_before = programs->runs().size();
    const std::size_t log_before = log().size();
    dispatch::stage_blank_email(*sink, "draft");
    EXPECT_FALSE(dispatch::confirm_pending_email(c.to, "s", "b"));
    EXPECT_EQ(programs->runs().size(), runs_before + (c.answer ? 1 : 0));
    EXPECT_EQ(statuses(), c.statuses);
    const auto lines = log();
    // Compares only the log lines added during this case.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(log_before), lines.end()), c.log);
    EXPECT_EQ(sent(), 0u);
    // The same card is there to confirm again.
    EXPECT_TRUE(dispatch::discard_pending_email());
  }
}

TEST_F(EmailCard, WithoutAMailProgramTheUserIsToldWhatToInstall) {
  // A runner that knows no program: the confirm fails before any run, and the status says which
  // package to install.
  use_programs(std::make_shared<platform::fake::ScriptedProgramRunner>());
  dispatch::stage_blank_email(*sink, "draft");
  EXPECT_FALSE(dispatch::confirm_pending_email("ana@example.com", "s", "b"));
  EXPECT_TRUE(programs->runs().empty());
  EXPECT_EQ(statuses(), std::vector<std::string>{
                            "Error: Mail send failed: no sendmail program found (install msmtp-mta or another mail "
                            "transfer agent)|failed|brief"});
  // The fallbacks of PATH are looked at.
  use_programs(std::make_shared<platform::fake::ScriptedProgramRunner>(std::set<std::string>{"/usr/lib/sendmail"}));
  dispatch::stage_blank_email(*sink, "draft");
  EXPECT_TRUE(dispatch::confirm_pending_email("ana@example.com", "s", "b"));
  ASSERT_EQ(programs->runs().size(), 1u);
  EXPECT_EQ(programs->runs()[0].program, "/usr/lib/sendmail");
}

}  // namespace
}  // namespace tavlo::test
