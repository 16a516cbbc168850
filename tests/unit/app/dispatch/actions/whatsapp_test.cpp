// The WhatsApp card against a desktop in memory: the card and its caret, contacts, the phone
// number and the links, which running application is the messenger, and the delivery with its
// budgets on a clock that sleeps move (so 25 s of polling take no real time): what it opens,
// presses, counts, shows and logs, and that every failure puts the card back.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/base/events.h"
#include "app/dispatch/actions/whatsapp.h"
#include "app/hub/store_slots.h"
#include "core/json/json.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/voice_actions_fixture.h"

namespace tavlo::test {
namespace {

namespace dispatch = app::dispatch;
namespace hub = app::hub;
using namespace std::chrono_literals;
using core::settings::Language;
using platform::ProcessId;
using platform::RunningApp;

// Tests the WhatsApp card and its delivery. First come the plain helpers: phone digits, the two
// links, the card's trimmed body and its caret, and spotting the messenger among running windows.
// Then a staged card is confirmed against FakeMessenger, one object that acts as workspace,
// focused-field reader, key synth, trust and opener at once, so its settings decide what delivery
// sees and its counters record what delivery did. Confirm takes the pending card, opens the app
// link or else the web link, waits for the client to run and come forward, checks the field,
// presses Return and waits for the field to clear. Any failure along the way puts the card back.
TEST(WhatsappPhone, KeepsOnlyTheDigitsInOrder) {
  struct Case {
    const char* typed;
    const char* digits;
  };
  // Only the ASCII digits 0-9 survive: plus signs, full-width forms and every other character are
  // dropped, and input with no digit gives an empty string.
  for (const Case& c : std::vector<Case>{{"+34 600-123 (456)", "34600123456"},
                                         {"  555 0100  ", "5550100"},
                                         {"call 0 8 0 0 now", "0800"},
                                         {"＋３４ 6", "6"},  // full-width digits are not ASCII digits
                                         {"abc", ""},
                                         {"", ""}})
    EXPECT_EQ(dispatch::whatsapp_phone_digits(c.typed), c.digits) << c.typed;
}

TEST(WhatsappLinks, CarryTheDigitsAndTheBodyAsTypedPercentEncoded) {
  // The body is not trimmed here: its spaces become %20, the comma %2C, and é its two UTF-8
  // escapes.
  EXPECT_EQ(dispatch::whatsapp_app_link("34600123456", " hola, café? "),
            "whatsapp://send?phone=34600123456&text=%20hola%2C%20caf%C3%A9%3F%20");
  // The web link encodes the same way: ~ . _ - stay as they are, while &, = and the newline are
  // escaped.
  EXPECT_EQ(dispatch::whatsapp_web_link("1", "a&b=c~d.e_f-g\n"),
            "https://api.whatsapp.com/send?phone=1&text=a%26b%3Dc~d.e_f-g%0A");
}

TEST(WhatsappCard, TrimsTheMessageAndPutsTheCaretAtItsEndInUtf16Units) {
  struct Case {
    const char* message;
    const char* body;
    std::uint64_t cursor;
  };
  // body_cursor counts UTF-16 units of the trimmed body: "see you at 8" is 12; café, a space and
  // the emoji make 5 + 2 = 7; a blank message gives an empty body and 0.
  for (const Case& c : std::vector<Case>{{"  see you at 8 ", "see you at 8", 12},
                                         // "é" is one unit, U+1F389 two.
                                         {"caf\xC3\xA9 \xF0\x9F\x8E\x89", "caf\xC3\xA9 \xF0\x9F\x8E\x89", 7},
                                         {"   ", "", 0}}) {
    const auto card = dispatch::whatsapp_card("Ana", "+34 600", c.message);
    EXPECT_EQ(card.body, c.body);
    EXPECT_EQ(card.body_cursor, c.cursor) << c.message;
    EXPECT_EQ(card.to_name, "Ana");
    // The name and phone pass through untouched; only the body is trimmed.
    EXPECT_EQ(card.to_phone, "+34 600");
  }
}

TEST(WhatsappClient, IsAWindowWhoseClassOrInstanceNamesTheMessenger) {
  struct Case {
    std::optional<std::string> cls;
    std::optional<std::string> instance;
    bool messenger;
  };
  // Either the class (bundle_id) or the instance is enough, letter case does not matter, and a
  // browser window whose instance is the web client counts; with neither field set the answer is
  // false.
  for (const Case& c : std::vector<Case>{
           {"Whatsapp-for-linux", "whatsapp-for-linux", true},
           {"WhatsApp", std::nullopt, true},
           {"Chromium", "web.whatsapp.com", true},  // a browser's application window
           {"net.whatsapp.WhatsApp", std::nullopt, true},
           {"Gedit", "gedit", false},
           {"ZapZap", "zapzap", false},
           {std::nullopt, std::nullopt, false}}) {
    RunningApp app;
    app.bundle_id = c.cls;
    app.instance = c.instance;
    EXPECT_EQ(dispatch::is_whatsapp_app(app), c.messenger) << c.cls.value_or("-") << "/" << c.instance.value_or("-");
  }
}

// The messenger's client and one other application, as far as delivery sees them.
class FakeMessenger final : public platform::Workspace,
                            public platform::FocusedValueReader,
                            public platform::KeySynth,
                            public platform::Trust,
                            public platform::Opener {
 public:
  // What a Return key-down sent to the messenger's pid does to field: Clear empties it, Keep
  // leaves it as it is, and Unreadable makes later reads return nothing.
  enum class OnReturn { Clear, Keep, Unreadable };

  // ---- what a test sets before the confirm
  int absent_looks = 0;     // looks that do not find it yet; -1: never there
  int launching_looks = 0;  // then looks that find it still launching
  // The messenger's pid. activate, focused_value and the Return handling act only for this value;
  // the NoProcessId case sets it to -1.
  ProcessId pid = 4242;
  // Whether one activation is enough to make frontmost_app report the messenger.
  bool comes_forward = true;
  bool already_in_front = false;
  // The focused field's text, where nullopt means it cannot be read; a Return may change it
  // according to on_return.
  std::optional<std::string> field = std::string();
  std::deque<std::optional<std::string>> reads_first;  // what the first reads give instead
  OnReturn on_return = OnReturn::Clear;
  // The answer to both trust queries; false sets up the case where no keys can be sent.
  bool trusted = true;
  // Links that begin so fail to open, with this error.
  std::vector<std::pair<std::string, platform::OpenError>> failing_links;

  // ---- what happened
  std::vector<std::string> links;
  // Incremented on every running_apps call.
  int looks = 0;
  // Counts every activate call, including ones for a wrong pid.
  int activations = 0;
  // One entry per post_key_to_pid call, in the form pid, key, down or up, flags.
  std::vector<std::string> keys;

  // The messenger is in front only if already_in_front is set, or after any activation when
  // comes_forward is set; otherwise the other application, pid 7, is.
  std::optional<RunningApp> frontmost_app() override {
    if (already_in_front || (comes_forward && activations > 0)) return app();
    return RunningApp{7, "Gedit", "gedit", true, "gedit"};
  }
  // Trace with absent_looks 3 and launching_looks 2: looks 1 to 3 list only the other application,
  // looks 4 and 5 add the messenger still launching, and from look 6 it has finished launching.
  // With absent_looks at -1 it is never added.
  std::vector<RunningApp> running_apps() override {
    ++looks;
    std::vector<RunningApp> apps{RunningApp{7, "Gedit", "gedit", true, "gedit"}};
    if (absent_looks < 0 || looks <= absent_looks) return apps;
    apps.push_back(app());
    apps.back().finished_launching = looks > absent_looks + launching_looks;
    return apps;
  }
  // Every call counts toward activations; any pid except the messenger's gets an error.
  core::Status activate(ProcessId p) override {
    ++activations;
    if (p != pid) return core::Err(std::string("no such process"));
    return {};
  }
  // Reads for any other pid give nothing; queued reads_first values are used up one per read
  // before field is returned.
  std::optional<std::string> focused_value(ProcessId p) override {
    if (p != pid) return std::nullopt;
    if (!reads_first.empty()) {
      auto v = reads_first.front();
      reads_first.pop_front();
      return v;
    }
    return field;
  }
  // Posting to whatever has focus always fails, so only keys aimed at a pid can reach the
  // messenger.
  core::Status post_key(platform::KeyCode, bool, platform::KeyFlags) override {
    return core::Err(std::string("not to the focus"));
  }
  // Only the Return key-down aimed at pid changes field; key-ups and other pids are just recorded.
  core::Status post_key_to_pid(ProcessId p, platform::KeyCode key, bool down, platform::KeyFlags flags) override {
    keys.push_back(std::to_string(p) + " " + std::to_string(key) + (down ? " down " : " up ") + std::to_string(flags));
    if (p == pid && key == platform::key::kReturn && down) {
      if (on_return == OnReturn::Clear) field = "";
      if (on_return == OnReturn::Unreadable) field.reset();
    }
    return {};
  }
  // Each link is recorded before the prefixes are checked, so a failing link still shows up in
  // links.
  core::Result<void, platform::OpenError> open_target(std::string_view target) override {
    links.emplace_back(target);
    for (const auto& [prefix, error] : failing_links)
      if (target.starts_with(prefix)) return core::Err(error);
    return {};
  }
  // Launching the app directly always fails with NotStarted.
  core::Result<void, platform::OpenError> open_app(std::string_view) override {
    return core::Err(platform::OpenError{platform::OpenError::Kind::NotStarted, "not here", 0});
  }
  bool is_trusted() override { return trusted; }
  bool is_trusted_with_prompt() override { return trusted; }

 private:
  // The messenger as the workspace lists and fronts it, always with the current pid.
  RunningApp app() const { return RunningApp{pid, "Whatsapp", "WhatsApp", true, "whatsapp"}; }
};

// Fixture that routes the desktop services and the opener to one FakeMessenger, and both the clock
// and the sleeper to one SteppingClock, before starting the runtime.
class WhatsappDelivery : public ActionsTest {
 protected:
  void SetUp() override { begin(Language::English); }

  // Called again in the middle of a test to switch language: it makes a fresh messenger and clock,
  // starts again and refills an empty stats store, so earlier changes to messenger are lost.
  void begin(Language language) {
    messenger = std::make_shared<FakeMessenger>();
    steps = std::make_shared<SteppingClock>();
    app::runtime::Desktop d;
    d.workspace = messenger;
    d.focused_value = messenger;
    d.key_synth = messenger;
    d.trust = messenger;
    desktop_services = d;
    opener_service = messenger;
    clock = steps;
    sleeper = steps;
    start(language);
    // drafted and sent dereference the result of with, which needs the stats slot to be filled.
    hub::stats_slot().fill({});
  }

  std::vector<std::string> cards() const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(app::event::kWhatsappConfirm)) out.push_back(core::json::compact(e.payload));
    return out;
  }
  std::uint64_t drafted() const {
    return *hub::stats_slot().with([](core::stats::StatsStore& s) { return s.lifetime_whatsapp_drafted; });
  }
  std::uint64_t sent() const {
    return *hub::stats_slot().with([](core::stats::StatsStore& s) { return s.lifetime_whatsapp_sent; });
  }
  // The confirm's rejection text, or "sent".
  std::string confirm(const std::string& to_phone, const std::string& body) {
    // r is truthy only when the message was delivered.
    auto r = dispatch::confirm_pending_whatsapp(to_phone, body);
    return r ? "sent" : r.error();
  }

  std::shared_ptr<FakeMessenger> messenger;
  std::shared_ptr<SteppingClock> steps;
};

TEST_F(WhatsappDelivery, StagingShowsTheCardFocusesTheOverlayAndCountsADraft) {
  // The outer spaces go, which leaves first with its caret at 5.
  dispatch::stage_blank_whatsapp(*sink, " first ");
  dispatch::stage_blank_whatsapp(*sink, "caf\xC3\xA9 \xF0\x9F\x8E\x89");
  EXPECT_EQ(cards(), (std::vector<std::string>{
                         R"({"to_name":"","to_phone":"","body":"first","body_cursor":5})",
                         R"({"to_name":"","to_phone":"","body":"café 🎉","body_cursor":7})"}));
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"focus_overlay", "focus_overlay"}));
  // Each staging counts a draft, including the card the second one replaced.
  EXPECT_EQ(drafted(), 2u);
  // Only the second card is pending.
  EXPECT_TRUE(dispatch::discard_pending_whatsapp());
  // The first discard emptied the slot, so the second finds nothing.
  EXPECT_FALSE(dispatch::discard_pending_whatsapp());
  // Staging and discarding show no status.
  EXPECT_TRUE(statuses().empty());
}

TEST_F(WhatsappDelivery, ContactsNeedAPhoneAndTheTwoMissesAreToldApart) {
  core::contacts::ContactStore contacts;
  // Ana has only a phone, Bo only an email, and Support has both.
  contacts.entries = {{"Ana Lopez", std::nullopt, "+34 600 123 456"},
                      {"Bo", "bo@example.org", std::nullopt},
                      {"Support", "help@example.org", "555"}};
  hub::contacts_slot().fill(contacts);
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"ana lopez see you at 8", "Ana Lopez", "see you at 8"},
                                         {"  support ", "Support", ""},
                                         {"bo see you", std::nullopt, ""},
                                         {"nobody here", std::nullopt, ""}}) {
    // The leading name matches regardless of case, and the rest, trimmed, becomes the message; Bo
    // has no phone, so he gets nothing back, just like an unknown name.
    const auto hit = dispatch::contact_whatsapp(c.text);
    EXPECT_EQ(hit ? std::optional(hit->name) : std::nullopt, c.name) << c.text;
    if (hit) {
      EXPECT_EQ(hit->message, c.message) << c.text;
    }
  }

  // The double space and the trailing space go, and the card keeps the contact's phone as it was
  // saved.
  dispatch::whatsapp_to_contact(*sink, "ana lopez  see you at 8 ");
  dispatch::whatsapp_to_contact(*sink, "bo see you");
  dispatch::whatsapp_to_contact(*sink, "bo");
  dispatch::whatsapp_to_contact(*sink, "nobody here");
  // Only Ana's card is staged. Both Bo attempts get the no-number text, and the unknown name gets
  // the not-found error, which is the only one with the Error: prefix.
  EXPECT_EQ(cards(), std::vector<std::string>{
                         R"({"to_name":"Ana Lopez","to_phone":"+34 600 123 456","body":"see you at 8","body_cursor":12})"});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"That contact doesn't have a WhatsApp number saved|failed|brief",
                                                  "That contact doesn't have a WhatsApp number saved|failed|brief",
                                                  "Error: Couldn't find that contact|failed|brief"}));
  // Only the card that was staged counts as a draft.
  EXPECT_EQ(drafted(), 1u);

  begin(Language::Spanish);
  // This miss happens before the contacts are filled again after begin.
  dispatch::whatsapp_to_contact(*sink, "alguien");
  EXPECT_EQ(statuses(), std::vector<std::string>{"Error: no se encontró ese contacto|failed|brief"});
  hub::contacts_slot().fill(contacts);
  dispatch::whatsapp_to_contact(*sink, "bo hola");
  EXPECT_EQ(statuses().back(), "Ese contacto no tiene un número de WhatsApp guardado|failed|brief");
}

TEST_F(WhatsappDelivery, AClientAlreadyInFrontGetsTheMessageWithoutAnyWait) {
  messenger->already_in_front = true;
  messenger->field = " hola café ";
  dispatch::stage_blank_whatsapp(*sink, "hola");
  // The field already matches the trimmed body, so nothing has to be polled.
  EXPECT_EQ(confirm("+34 600-123 456", " hola café "), "sent");
  // The body travels as typed; the field is compared trimmed.
  EXPECT_EQ(messenger->links, std::vector<std::string>{"whatsapp://send?phone=34600123456&text=%20hola%20caf%C3%A9%20"});
  // Exactly one press, down then up, posted to pid 4242 with no flags.
  EXPECT_EQ(messenger->keys, (std::vector<std::string>{"4242 36 down 0", "4242 36 up 0"}));
  // Already in front, already matching and cleared at once, so there is no sleep at all.
  EXPECT_TRUE(steps->sleeps().empty());
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(statuses(), std::vector<std::string>{"Sent|ok|brief"});
  // A successful delivery writes nothing to the log.
  EXPECT_TRUE(log().empty());
  // Delivered: nothing is pending any more.
  EXPECT_EQ(confirm("1", "x"), "Nothing staged to send");
}

TEST_F(WhatsappDelivery, ALaunchingClientIsWaitedForAndBroughtForward) {
  // Six looks in all: three miss the messenger, two see it launching, and the sixth finds it
  // ready.
  messenger->absent_looks = 3;
  messenger->launching_looks = 2;
  // The chat opens empty and the link's text arrives a moment later.
  messenger->reads_first = {std::string(), std::string(), std::nullopt};
  messenger->field = "see you";
  // The messenger's own link has no handler: the web one opens.
  messenger->failing_links = {{"whatsapp:", {platform::OpenError::Kind::Failed, "no handler for whatsapp", 4}}};
  dispatch::stage_blank_whatsapp(*sink, "see you");
  EXPECT_EQ(confirm("555", "see you"), "sent");
  EXPECT_EQ(messenger->links, (std::vector<std::string>{"whatsapp://send?phone=555&text=see%20you",
                                                        "https://api.whatsapp.com/send?phone=555&text=see%20you"}));
  EXPECT_EQ(messenger->looks, 6);
  // It is activated once, after it is ready, and comes forward on that one activation.
  EXPECT_EQ(messenger->activations, 1);
  const auto sleeps = steps->sleeps();
  // Five looks that found nothing ready, then two polls of a field that did not hold it yet
  // (the read before them only looks for another draft).
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{120ms, 120ms, 120ms, 120ms, 120ms, 100ms, 100ms}));
  // Return clears the field at once, so waiting for it to clear adds no sleep to the list above.
  EXPECT_EQ(sent(), 1u);
}


// Each failure: the text the card gets, the status and log line that go with it (none for the
// two refusals before delivery), the card back in its slot, nothing counted as sent, and the
// time the budget let pass.
struct FailureCase {
  // Becomes the test name's suffix.
  const char* name;
  Language language;
  // Changes the messenger after begin and after field is set to the body.
  std::function<void(FakeMessenger&)> setup;
  const char* phone;
  const char* text;
  bool reported;  // with a status and a log line
  std::chrono::nanoseconds slept;  // at least this much of the runtime's clock, by whole polls
  // Whether any key reached the messenger before the failure; only the cases that fail while
  // waiting for the field to clear get that far.
  bool keys_pressed = false;
};

// Runs the same delivery fixture once per FailureCase.
class WhatsappFailure : public WhatsappDelivery, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WhatsappFailure, RejectsWithTheTextAndKeepsTheCard) {
  const FailureCase& c = GetParam();
  // Starts again in the case's language, since SetUp already began in English.
  begin(c.language);
  // The field holds the body, so without setup this delivery would succeed.
  messenger->field = "see you";
  c.setup(*messenger);
  dispatch::stage_blank_whatsapp(*sink, "see you");
  EXPECT_EQ(confirm(c.phone, "see you"), c.text);
  if (c.reported) {
    EXPECT_EQ(statuses(), std::vector<std::string>{std::string("Error: ") + c.text + "|failed|brief"});
    EXPECT_EQ(log(), std::vector<std::string>{std::string("[kobu] whatsapp delivery failed: ") + c.text});
  } else {
    EXPECT_TRUE(statuses().empty());
    EXPECT_TRUE(log().empty());
  }
  // Compared as a bool: any recorded key counts as pressed.
  EXPECT_EQ(!messenger->keys.empty(), c.keys_pressed);
  const auto slept = steps->slept();
  EXPECT_GE(slept, c.slept);
  // The wait ends with the first poll that finds the deadline passed.
  EXPECT_LT(slept, c.slept + 120ms);
  EXPECT_EQ(sent(), 0u);
  // The same card is there to confirm again.
  EXPECT_EQ(cards().size(), 1u);
  EXPECT_TRUE(dispatch::discard_pending_whatsapp());
}

// The setup for cases that need no change to the messenger.
const auto nothing = [](FakeMessenger&) {};

// Budgets by stage: 25 s for the client to appear and finish launching, 25 s to come forward, 25 s
// for the field to show the message, and 2 s for it to clear after Return. Refusals, link failures
// and permission failures all come before any wait. A blank phone is refused with no status or
// log, while a phone with no digit is reported. The permission text stays English in the Spanish
// case.
INSTANTIATE_TEST_SUITE_P(
    Whatsapp, WhatsappFailure,
    ::testing::Values(
        FailureCase{"BlankPhone", Language::English, nothing, "  ", "Enter a phone number first", false, 0s},
        FailureCase{"BlankPhoneSpanish", Language::Spanish, nothing, "", "Ingresa un número de teléfono primero",
                    false, 0s},
        FailureCase{"NoDigit", Language::English, nothing, "+ ( ) abc", "no phone number", true, 0s},
        FailureCase{"NoDigitSpanish", Language::Spanish, nothing, "-", "no hay número de teléfono", true, 0s},
        FailureCase{"NeitherLinkOpens", Language::English,
                    [](FakeMessenger& m) {
                      // Both links fail, and the rejection is the web link's message as given,
                      // without the open failed prefix.
                      m.failing_links = {
                          {"whatsapp:", {platform::OpenError::Kind::Failed, "no handler", 4}},
                          {"https:", {platform::OpenError::Kind::NotStarted, "xdg-open: No such file or directory", 0}}};
                    },
                    "555", "xdg-open: No such file or directory", true, 0s},
        FailureCase{"NeverRunning", Language::English, [](FakeMessenger& m) { m.absent_looks = -1; }, "555",
                    "WhatsApp doesn't appear to be running", true, 25s},
        FailureCase{"NeverRunningSpanish", Language::Spanish, [](FakeMessenger& m) { m.launching_looks = 1'000'000; },
                    "555", "WhatsApp no parece estar abierto", true, 25s},
        FailureCase{"NoProcessId", Language::English, [](FakeMessenger& m) { m.pid = -1; }, "555",
                    "WhatsApp has no process id", true, 0s},
        FailureCase{"NeverInFront", Language::English, [](FakeMessenger& m) { m.comes_forward = false; }, "555",
                    "WhatsApp never became the frontmost app", true, 25s},
        FailureCase{"NeverInFrontSpanish", Language::Spanish, [](FakeMessenger& m) { m.comes_forward = false; },
                    "555", "WhatsApp nunca pasó a primer plano", true, 25s},
        FailureCase{"AnotherDraft", Language::English, [](FakeMessenger& m) { m.field = " old words "; }, "555",
                    "WhatsApp already has a draft in this chat — send or clear it first", true, 0s},
        FailureCase{"AnotherDraftSpanish", Language::Spanish, [](FakeMessenger& m) { m.field = "otra cosa"; }, "555",
                    "WhatsApp ya tiene un borrador en este chat — envíalo o bórralo primero", true, 0s},
        // The link's text never shows in the field (it stays empty, or cannot be read).
        FailureCase{"FieldNeverHoldsTheMessage", Language::English, [](FakeMessenger& m) { m.field = ""; }, "555",
                    "Couldn't send — check WhatsApp for an existing draft in that chat", true, 25s},
        FailureCase{"FieldNeverReadableSpanish", Language::Spanish, [](FakeMessenger& m) { m.field.reset(); }, "555",
                    "No se pudo enviar — revisa si hay un borrador existente en ese chat", true, 25s},
        FailureCase{"NoKeysCanBeSent", Language::Spanish, [](FakeMessenger& m) { m.trusted = false; }, "555",
                    "no Accessibility permission — cannot send keystrokes (the X server must offer the XTEST "
                    "extension; enable it, then relaunch)",
                    true, 0s},
        FailureCase{"FieldNeverClears", Language::English,
                    [](FakeMessenger& m) { m.on_return = FakeMessenger::OnReturn::Keep; }, "555",
                    "couldn't confirm the message was actually sent", true, 2s, true},
        FailureCase{"FieldNeverClearsSpanish", Language::Spanish,
                    [](FakeMessenger& m) { m.on_return = FakeMessenger::OnReturn::Keep; }, "555",
                    "no se pudo confirmar que el mensaje se envió", true, 2s, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WhatsappDelivery, NothingStagedTouchesNeitherTheClientNorTheCounts) {
  EXPECT_EQ(confirm("555", "hi"), "Nothing staged to send");
  begin(Language::Spanish);
  // begin replaced the messenger, so the checks below cover the Spanish attempt: it opened no link
  // and never looked for the client.
  EXPECT_EQ(confirm("555", "hi"), "No hay nada preparado para enviar");
  EXPECT_TRUE(messenger->links.empty());
  EXPECT_EQ(messenger->looks, 0);
  EXPECT_TRUE(statuses().empty());
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(sent(), 0u);
}

TEST_F(WhatsappDelivery, ABlankBodyWaitsForAnEmptyFieldAndAnUnreadableOneAfterReturnCountsAsSent) {
  begin(Language::Spanish);
  // Other words in the field are no draft to refuse when the message is blank; they must go.
  messenger->reads_first = {std::string("old words"), std::string("old words")};
  messenger->field = " ";
  // After Return the field turns unreadable, and that is taken as sent.
  messenger->on_return = FakeMessenger::OnReturn::Unreadable;
  dispatch::stage_blank_whatsapp(*sink, "");
  // Old words in the first read do not cause a refusal when the body is blank; delivery waits for
  // the field to empty instead.
  EXPECT_EQ(confirm("555", "   "), "sent");
  EXPECT_EQ(statuses(), std::vector<std::string>{"Enviado|ok|brief"});
  EXPECT_EQ(sent(), 1u);
}

TEST_F(WhatsappDelivery, AFailedConfirmPutsBackTheCardItTookNotOneStagedMeanwhile) {
  messenger->trusted = false;
  dispatch::stage_blank_whatsapp(*sink, "first");
  // Without trust the confirm fails before any key is pressed, and the card goes back.
  EXPECT_NE(confirm("555", "see you"), "sent");
  messenger->trusted = true;
  messenger->field = "edited";
  // The card is back, so this confirm sends, and it uses the body it is given rather than the
  // staged first.
  EXPECT_EQ(confirm("555", "edited"), "sent");
  EXPECT_EQ(sent(), 1u);
  // After the send, nothing is left to discard.
  EXPECT_FALSE(dispatch::discard_pending_whatsapp());
}

}  // namespace
}  // namespace tavlo::test
