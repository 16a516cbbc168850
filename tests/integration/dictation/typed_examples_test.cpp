// Every typed example the hub shows, typed into the typed-command window as a user types it
// (Right Alt, the text, Right Alt) on the simulated desktop, in both languages: the help boxes'
// typed examples of the string table, the mail page's typed tries and the command reference's
// rows with the typed badge. Each must reach the command its page promises; the help boxes and
// the mail page write them without the wake word, as their note says, and the same phrase
// with the wake word must still work. The examples are read from the front end's own sources.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command/grammar.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/fake/table_keyboard_layout.h"
#include "tests/integration/dictation/dictation_harness.h"
#include "tests/support/command_reference.h"

namespace tavlo::test {
namespace {

namespace cmd = core::command;
using core::json::Json;
using core::settings::Language;
using platform::KeyCode;

const char* table_name(Language language) { return language == Language::Spanish ? "spanish" : "english"; }

std::string ui_source(const std::string& relative) { return read_text_file(std::string(TAVLO_UI_SOURCES) + "/" + relative); }

// The plain texts of a string table, `key: "text"`, by key; a key found twice is kept twice.
std::multimap<std::string, std::string> plain_texts(const std::string& table) {
  static const std::regex entry(R"re(\b(\w+):\s*"([^"\\\n]*)")re");
  std::multimap<std::string, std::string> out;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry); it != std::sregex_iterator(); ++it)
    out.emplace((*it)[1].str(), (*it)[2].str());
  return out;
}

// The text between the curly quotes of a quoted example (“…”).
std::string between_quotes(const std::string& text) {
  const auto open = text.find("\u201C");
  const auto close = text.rfind("\u201D");
  if (open == std::string::npos || close == std::string::npos || close < open) return text;
  const auto from = open + std::string_view("\u201C").size();
  return text.substr(from, close - from);
}

bool has_wake_word(std::string_view text) {
  return text.size() >= 4 && core::text::eq_ignore_ascii_case(text.substr(0, 4), "kobu");
}

// "Kobu, open tasks" and "kobu open tasks" without the wake word: "open tasks".
std::string without_wake_word(const std::string& text) {
  if (!has_wake_word(text)) return text;
  std::size_t at = 4;
  while (at < text.size() && (text[at] == ',' || text[at] == ' ')) ++at;
  return text.substr(at);
}

struct Example {
  std::string where;    // the page and the key or row that shows it
  std::string typed;    // what the user types
  std::string command;  // the command the page promises, as the reference names it
};

// What the help boxes promise for each typed example of the string table ("tryTyping" and the
// rest of the key); the snippets page's typed line tells how to use a trigger and is no command.
const std::map<std::string, std::string>& promised_by_help_boxes() {
  static const std::map<std::string, std::string> promised = {
      {"NewTask", "AddTask"},          {"OpenTasks", "PullUp(Tasks)"},   {"NewReminder", "AddReminder"},
      {"OpenReminders", "PullUp(Reminders)"}, {"Recording", "StartRecording"}, {"NewNote", "AddNote"},
      {"OpenNotes", "PullUp(Notes)"},  {"ShowDocument", "ShowDocument"}, {"FillOutTemplate", "FillOutTemplate"},
  };
  return promised;
}
const std::set<std::string> kNoCommand = {"Snippet"};

// The help boxes' typed examples, and their spoken forms ("trySaying…", with the wake word).
std::vector<Example> help_box_examples(Language language) {
  const auto texts = plain_texts(ui_source(language == Language::Spanish ? "shared/i18n/es.ts" : "shared/i18n/en.ts"));
  std::vector<Example> out;
  std::set<std::string> seen;
  for (const auto& [key, text] : texts) {
    if (!key.starts_with("tryTyping")) continue;
    const std::string what = key.substr(std::string_view("tryTyping").size());
    EXPECT_EQ(texts.count(key), 1u) << key << " is in the string table more than once";
    if (kNoCommand.contains(what)) continue;
    const auto promised = promised_by_help_boxes().find(what);
    if (promised == promised_by_help_boxes().end()) {
      ADD_FAILURE() << key << " (\"" << text << "\") is a typed example this test does not know the command of";
      continue;
    }
    seen.insert(what);
    EXPECT_FALSE(has_wake_word(text)) << key << ": \"" << text << "\" carries the wake word the help note leaves out";
    out.push_back({key, text, promised->second});
    const auto spoken = texts.find("trySaying" + what);
    if (spoken == texts.end()) {
      ADD_FAILURE() << key << " has no spoken form";
      continue;
    }
    out.push_back({spoken->first, between_quotes(spoken->second), promised->second});
  }
  for (const auto& [what, command] : promised_by_help_boxes())
    EXPECT_TRUE(seen.contains(what)) << "tryTyping" << what << " is missing from the " << table_name(language) << " table";
  return out;
}

// The command a reference row names, by its trigger.
std::string reference_command(const Json& reference, Language language, const std::string& trigger) {
  for (const auto& group : reference[table_name(language)]["groups"])
    for (const auto& row : group["commands"])
      if (text_of(row, "trigger") == trigger) return text_of(row, "command");
  return {};
}

// The mail page's typed tries ("Right Alt → “email” → Right Alt"), with the command the
// reference names for the card's trigger; and each with the wake word in front.
std::vector<Example> mail_examples(Language language, const Json& reference) {
  const Json cards = read_json_file(std::string(TAVLO_UI_SOURCES) + "/hub/pages/mailCommands.json");
  std::vector<Example> out;
  for (const auto& card : cards[table_name(language)]) {
    const std::string trigger = text_of(card, "command");
    const std::string typed = between_quotes(text_of(card, "typedTry"));
    const std::string command = reference_command(reference, language, trigger);
    EXPECT_FALSE(command.empty()) << "the mail card " << trigger << " is no row of the reference";
    EXPECT_FALSE(has_wake_word(typed)) << trigger << ": \"" << typed << "\" carries the wake word";
    out.push_back({"mail card " + trigger, typed, command});
    out.push_back({"mail card " + trigger + ", with the wake word", "kobu " + typed, command});
  }
  return out;
}

// The rows with the typed badge: the phrase they show that the typed window carries out (the
// bare trigger, else the example or a quoted form), as shown and without the wake word. A row
// to a contact shows its phrase with a message, which is dictated, not typed: the mail
// page's cards are its typed examples.
std::vector<Example> reference_examples(Language language, const Json& reference) {
  const bool spanish = language == Language::Spanish;
  std::vector<Example> out;
  for (const auto& group : reference[table_name(language)]["groups"]) {
    for (const auto& row : group["commands"]) {
      const std::string command = text_of(row, "command");
      if (!row.value("alsoTyped", false) || command == "BlankEmailTo" || command == "BlankWhatsappTo") continue;
      std::string shown;
      for (const auto& phrase : typed_candidates(row)) {
        const auto match = cmd::match_command(phrase, spanish);
        if (match && reference_kind(match->command) == command && app::hotkey::imp::typed_supported(*match)) {
          shown = phrase;
          break;
        }
      }
      const std::string where = "reference row " + text_of(row, "trigger");
      if (shown.empty()) {
        ADD_FAILURE() << where << " has the typed badge but shows no phrase that runs typed";
        continue;
      }
      out.push_back({where, shown, command});
      out.push_back({where + ", without the wake word", without_wake_word(shown), command});
    }
  }
  return out;
}

// The US layout, and a spare key for every other character the texts need (capitals, accents).
class Keyboard {
 public:
  explicit Keyboard(const std::vector<Example>& examples) : layout_(platform::TableKeyboardLayout::us_ansi()) {
    for (KeyCode code = 0; code < 128; ++code) {
      const auto text = layout_.translate(code);
      if (text && text->size() == 1 && (*text)[0] >= 0x20) keys_.emplace(char32_t((*text)[0]), code);
    }
    KeyCode spare = 64;  // past the modifiers
    for (const auto& e : examples) {
      for (char32_t c : core::text::decode(e.typed)) {
        if (keys_.contains(c)) continue;
        EXPECT_LT(c, 0x10000u);
        layout_.set(spare, std::u16string(1, static_cast<char16_t>(c)));
        keys_.emplace(c, spare++);
      }
    }
  }
  std::shared_ptr<const platform::KeyboardLayout> layout() const {
    return std::make_shared<platform::TableKeyboardLayout>(layout_);
  }
  KeyCode key(char32_t c) const { return keys_.at(c); }

 private:
  platform::TableKeyboardLayout layout_;
  std::map<char32_t, KeyCode> keys_;
};

// Whether a command as the log describes it ("PullUp(History(work))", "OpenApp(Firefox)") is
// of the kind the reference names ("PullUp(History)", "OpenApp").
bool of_kind(const std::string& described, const std::string& kind) {
  const std::string open = kind.ends_with(")") ? kind.substr(0, kind.size() - 1) : kind;
  return described == kind || described.starts_with(open + "(");
}

// The action a command ends in, as the recording voice actions write it down; none for the
// transforms, which end in a status (nothing is selected on the simulated desktop).
std::string action_of(const std::string& command) {
  static const std::map<std::string, std::string> actions = {
      {"AddTask", "add_task_and_save("},   {"AddReminder", "stage_reminder("},
      {"OpenApp", "open_app("},            {"SearchDrive", "search_drive("},
      {"SearchGoogle", "search_google("},  {"ClipTag", "clip_selection("},
      {"AddNote", "stage_note("},          {"ShowDocument", "show_document("},
      {"FillOutTemplate", "open_template("}, {"StartRecording", "preview_recording("},
      {"BlankEmail", "stage_blank_email("}, {"BlankEmailTo", "email_to_contact("},
      {"BlankWhatsapp", "stage_blank_whatsapp("}, {"BlankWhatsappTo", "whatsapp_to_contact("},
  };
  if (command.starts_with("PullUp(")) return "pull_up(";
  const auto it = actions.find(command);
  return it == actions.end() ? std::string() : it->second;
}

class TypedExamples : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    const Json reference = read_json_file(TAVLO_COMMAND_REFERENCE);
    for (auto list : {help_box_examples(GetParam()), mail_examples(GetParam(), reference),
                      reference_examples(GetParam(), reference)})
      examples_.insert(examples_.end(), list.begin(), list.end());
    keyboard_.emplace(examples_);
    DictationOptions o;
    o.language = GetParam();
    o.keyboard = keyboard_->layout();
    h_.emplace(o);
    // The contacts the examples name are saved ones.
    for (const auto& e : examples_) {
      const auto match = cmd::match_command(cmd::after_wake_word(without_wake_word(e.typed)), GetParam() == Language::Spanish);
      if (match && (e.command == "BlankEmailTo" || e.command == "BlankWhatsappTo"))
        h_->actions->contacts[match->text] = app::dispatch::ContactHit{};
    }
    h_->desktop->set_field_text(h_->editor, "keep ");
  }

  // Right Alt, the text key by key, Right Alt; the log lines the window wrote meanwhile.
  std::vector<std::string> type_command(const std::string& text) {
    const auto before = h_->logs->lines().size();
    EXPECT_TRUE(h_->desktop->tap(platform::key::kRightOption));
    for (char32_t c : core::text::decode(text)) EXPECT_TRUE(h_->desktop->tap(keyboard_->key(c)));
    EXPECT_TRUE(h_->desktop->tap(platform::key::kRightOption));
    const auto lines = h_->logs->lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }

  // Types the example and waits for the command to be carried out.
  void run(const Example& e) {
    SCOPED_TRACE(e.where + ": \"" + e.typed + "\"");
    const auto calls_before = h_->actions->calls().size();
    const auto statuses_before = h_->statuses().size();
    const auto lines = type_command(e.typed);
    std::string matched;
    for (const auto& line : lines) {
      ASSERT_NE(line, "[kobu] typed-command: recognized but not supported for typed input yet, leaving as-is");
      static constexpr std::string_view kMatched = "[kobu] typed-command matched: ";
      // "[kobu] typed-command matched: OpenApp(Firefox) (remaining "")"
      if (line.starts_with(kMatched)) matched = line.substr(kMatched.size(), line.rfind(" (remaining ") - kMatched.size());
    }
    ASSERT_FALSE(matched.empty()) << "no command: " << (lines.empty() ? "" : lines.back());
    ASSERT_TRUE(of_kind(matched, e.command)) << matched;
    const std::string action = action_of(e.command);
    if (action.empty()) {
      ASSERT_TRUE(h_->pump_until([&] { return h_->statuses().size() > statuses_before; }));
    } else {
      ASSERT_TRUE(h_->pump_until([&] { return h_->actions->calls().size() > calls_before; }));
      const std::string call = h_->actions->calls().back();
      EXPECT_TRUE(call.starts_with(action)) << call;
      // A pull-up is written down with its target: pull_up(PullUp(Tasks)).
      if (action == "pull_up(") {
        EXPECT_TRUE(of_kind(call.substr(action.size(), call.size() - action.size() - 1), e.command)) << call;
      }
    }
    // What was typed is erased from the application again.
    EXPECT_TRUE(h_->pump_until([&] { return h_->desktop->field_text(h_->editor) == "keep "; }))
        << h_->desktop->field_text(h_->editor);
  }

  std::vector<Example> examples_;
  std::optional<Keyboard> keyboard_;
  std::optional<DictationHarness> h_;
};

TEST_P(TypedExamples, EveryTypedExampleReachesTheCommandItsPagePromises) {
  ASSERT_FALSE(examples_.empty());
  for (const auto& e : examples_) {
    run(e);
    if (HasFatalFailure()) return;
  }
}

TEST_P(TypedExamples, ASnippetTriggerStaysASnippetWhenItIsACommandWithoutTheWakeWord) {
  // "open tasks" as a trigger of the user's own: expanded, not read as "kobu open tasks".
  const auto first = std::find_if(examples_.begin(), examples_.end(),
                                  [](const Example& e) { return e.command == "PullUp(Tasks)" && !has_wake_word(e.typed); });
  ASSERT_NE(first, examples_.end());
  {
    std::lock_guard lock(h_->stores_mu);
    h_->snippets.entries.push_back({first->typed, "my tasks"});
  }
  (void)type_command(first->typed);
  EXPECT_TRUE(h_->pump_until([&] { return h_->desktop->field_text(h_->editor) == "keep my tasks"; }))
      << h_->desktop->field_text(h_->editor);
  EXPECT_TRUE(h_->actions->calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, TypedExamples, ::testing::Values(Language::English, Language::Spanish),
                         [](const auto& info) { return std::string(table_name(info.param)); });

}  // namespace
}  // namespace tavlo::test
