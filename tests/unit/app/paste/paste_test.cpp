// Pasting, synthetic keys and the selection on the simulated desktop, with a manual clock so
// that the 1.5 s restore and the selection polls are stepped, not slept.
#include "app/paste/paste.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/support/eventually.h"

namespace tavlo::app::paste::imp {
namespace {

using namespace std::chrono_literals;
using platform::KeyFlags;
using platform::SimulatedDesktop;
using Posted = SimulatedDesktop::PostedKey;
namespace key = platform::key;
namespace flag = platform::flag;

// A runtime whose desktop is the given services, the paste layer's waits on `sleeper`; the
// desktop that posts the keys also says who is in front and holds PRIMARY.
// The manual clock as the paste code sees it, telling whether the operation a test runs is
// asleep on it: a restore thread the operation starts sleeps on the same clock, and only the
// operation's own pauses may be moved through while it runs.
class WatchedSleeper final : public platform::Sleeper {
 public:
  explicit WatchedSleeper(std::shared_ptr<platform::ManualClock> clock) : clock_(std::move(clock)) {}
  void sleep_for(std::chrono::nanoseconds duration) override {
    const bool operation = std::this_thread::get_id() == operation_.load();
    if (operation) operation_asleep_ = true;
    clock_->sleep_for(duration);
    if (operation) operation_asleep_ = false;
  }
  // The calling thread is the operation from now on.
  void watch_this_thread() { operation_ = std::this_thread::get_id(); }
  bool operation_asleep() const { return operation_asleep_; }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
  std::atomic<std::thread::id> operation_{};
  std::atomic<bool> operation_asleep_{false};
};

runtime::Services paste_services(std::shared_ptr<SimulatedDesktop> trust, std::shared_ptr<SimulatedDesktop> pasteboard,
                                 std::shared_ptr<SimulatedDesktop> keys, std::shared_ptr<SimulatedDesktop> focused,
                                 std::shared_ptr<platform::Sleeper> sleeper) {
  runtime::Services s;
  s.desktop.trust = std::move(trust);
  s.desktop.pasteboard = std::move(pasteboard);
  if (keys) {
    s.desktop.workspace = keys;
    s.desktop.primary_selection = SimulatedDesktop::primary_selection(keys);
  }
  s.desktop.key_synth = std::move(keys);
  s.desktop.focused_value = std::move(focused);
  s.desktop.paste_sleeper = std::move(sleeper);
  return s;
}

class PasteTest : public ::testing::Test {
 protected:
  void SetUp() override { app = desktop->add_app("com.example.editor", "Editor"); }
  void TearDown() override {
    clock->release_all();
    inner_.reset();
    EXPECT_TRUE(runtime_.wait_for_threads()) << "a clipboard restore is still running";
  }

  // The same desktop with some services missing, until the end of the test.
  void use_desktop(runtime::Services services) { inner_.emplace(std::move(services)); }

  // Runs `op` on a thread of its own, moving the manual clock on while it sleeps, until it
  // returns. A restore thread started by the operation sleeps on the same clock and is left
  // asleep, however slowly the operation's thread gets to return on a busy machine. (No test
  // runs an operation while an earlier restore still sleeps.)
  template <class F>
  auto run(F op) {
    auto result = std::async(std::launch::async, [this, op] {
      sleeper->watch_this_thread();
      return op();
    });
    while (result.wait_for(0ms) != std::future_status::ready) {
      if (sleeper->operation_asleep())
        clock->advance(1ms);
      else
        std::this_thread::yield();
    }
    return result.get();
  }

  // A terminal of either kind in front (Konsole pastes the clipboard with Shift, xterm
  // PRIMARY), its line holding `text`, no key posted yet.
  platform::ProcessId terminal_in_front(SimulatedDesktop::TerminalKeys keys, const std::string& text) {
    const bool vte = keys == SimulatedDesktop::TerminalKeys::ClipboardWithShift;
    const auto terminal = desktop->add_terminal(vte ? "konsole" : "xterm", vte ? "konsole" : "XTerm", keys);
    desktop->set_frontmost(terminal);
    desktop->set_field_text(terminal, text);
    desktop->clear_posted_keys();
    return terminal;
  }

  std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<WatchedSleeper> sleeper = std::make_shared<WatchedSleeper>(clock);
  runtime::ScopedRuntime runtime_{paste_services(desktop, desktop, desktop, desktop, sleeper)};
  std::optional<runtime::ScopedRuntime> inner_;
  platform::ProcessId app = 0;
};

std::vector<Posted> chord(platform::KeyCode k) {
  return {{k, true, flag::kCommand, std::nullopt}, {k, false, flag::kCommand, std::nullopt}};
}

TEST_F(PasteTest, PasteTypesTheTextAndPutsTheEarlierTextBackLater) {
  desktop->set_field_text(app, "Dear ");
  desktop->select(app, 5, 5);
  desktop->set_pasteboard_text("the user's text");

  ASSERT_TRUE(run([] { return paste_text("Anna,"); }));
  EXPECT_EQ(desktop->field_text(app), "Dear Anna,");
  EXPECT_EQ(desktop->posted_keys(), chord(key::kV));
  EXPECT_EQ(desktop->pasteboard_text(), "Anna,");

  // The restore sleeps 1.5 s; the user copies something in the meantime, which it overwrites.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  desktop->set_pasteboard_text("copied meanwhile");
  clock->advance(1400ms);
  EXPECT_EQ(desktop->pasteboard_text(), "copied meanwhile");
  clock->advance(100ms);
  test::eventually([&] { return desktop->pasteboard_text() == "the user's text"; });
  EXPECT_EQ(desktop->pasteboard_text(), "the user's text");
}

TEST_F(PasteTest, PasteOverAnImageOrNothingLeavesTheTextOnThePasteboard) {
  for (bool image : {false, true}) {  // a fresh desktop starts with an empty pasteboard
    SCOPED_TRACE(image ? "image" : "empty");
    if (image) desktop->set_pasteboard_image();
    ASSERT_TRUE(run([] { return paste_text("words"); }));
    EXPECT_EQ(clock->sleepers(), 0u) << "no restore was started";
    clock->advance(5s);
    EXPECT_EQ(desktop->pasteboard_text(), "words");
  }
  EXPECT_EQ(desktop->field_text(app), "wordswords");
}

TEST_F(PasteTest, WithoutTrustEveryKeyOperationFailsWithItsTextAndTouchesNothing) {
  desktop->set_trusted(false);
  desktop->set_pasteboard_text("kept");
  const auto count = desktop->pasteboard_change_count();
  EXPECT_EQ(paste_text("x").error(), paste_error());
  EXPECT_EQ(send_undo().error(), keystrokes_error());
  EXPECT_EQ(send_backspaces(3).error(), keystrokes_error());
  EXPECT_EQ(read_selection().error(), selection_error());
  EXPECT_TRUE(desktop->posted_keys().empty());
  EXPECT_EQ(desktop->pasteboard_change_count(), count);
  // Writing the pasteboard needs no trust.
  EXPECT_TRUE(set_clipboard_text("copied"));
  EXPECT_EQ(desktop->pasteboard_text(), "copied");
}

// Accessibility on X11 is the server's input extensions; no text sends the user to a macOS pane.
TEST(PasteErrors, NameWhatTheX11DesktopNeedsInTheInterfaceLanguage) {
  using core::settings::Language;
  for (const auto& [language, opening] : {std::pair{Language::English, "Accessibility is off — cannot "},
                                          std::pair{Language::Spanish, "La accesibilidad está desactivada — no se "}}) {
    runtime::ScopedRuntime scoped;
    hotkey::imp::store_language(language);
    for (const std::string& text : {paste_error(), keystrokes_error(), selection_error()}) {
      EXPECT_TRUE(text.starts_with(opening)) << text;
      const bool names_extensions =
          text.find("XTEST and RECORD") != std::string::npos || text.find("XTEST y RECORD") != std::string::npos;
      EXPECT_TRUE(names_extensions) << text;
      EXPECT_EQ(text.find("System Settings"), std::string::npos) << text;
    }
  }
}

TEST_F(PasteTest, PasteboardFailuresAreReturnedAndNothingIsPosted) {
  desktop->fail_pasteboard("the clipboard is gone");
  EXPECT_EQ(paste_text("x").error(), "the clipboard is gone");
  EXPECT_EQ(read_selection().error(), "the clipboard is gone");
  EXPECT_EQ(set_clipboard_text("x").error(), "the clipboard is gone");
  EXPECT_TRUE(desktop->posted_keys().empty());

  use_desktop(paste_services(desktop, nullptr, desktop, desktop, sleeper));
  EXPECT_FALSE(paste_text("x"));
  EXPECT_FALSE(set_clipboard_text("x"));
  EXPECT_TRUE(desktop->posted_keys().empty());
}

TEST_F(PasteTest, DeleteRepeatsAndUndo) {
  desktop->set_field_text(app, "hello wor");
  desktop->select(app, 9, 9);
  const auto before = clock->sleeps_begun();
  ASSERT_TRUE(run([] { return send_backspaces(3); }));
  EXPECT_EQ(desktop->field_text(app), "hello ");
  const Posted down{key::kDelete, true, 0, std::nullopt}, up{key::kDelete, false, 0, std::nullopt};
  EXPECT_EQ(desktop->posted_keys(), (std::vector<Posted>{down, up, down, up, down, up}));
  EXPECT_EQ(clock->sleeps_begun() - before, 3u) << "a pause after each key";

  desktop->clear_posted_keys();
  ASSERT_TRUE(run([] { return send_backspaces(0); }));
  EXPECT_TRUE(desktop->posted_keys().empty());

  ASSERT_TRUE(run([] { return send_undo(); }));
  EXPECT_EQ(desktop->posted_keys(), chord(key::kZ));
  EXPECT_EQ(desktop->field_text(app), "hello w");
}

TEST_F(PasteTest, SelectionIsReadAndTheEarlierTextPutBackAtOnce) {
  desktop->set_field_text(app, "hello world");
  desktop->select(app, 6, 11);
  desktop->set_pasteboard_text("earlier");
  auto selected = run([] { return read_selection(); });
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, std::optional<std::string>("world"));
  EXPECT_EQ(desktop->posted_keys(), chord(key::kC));
  EXPECT_EQ(desktop->pasteboard_text(), "earlier");
  EXPECT_EQ(clock->sleepers(), 0u) << "nothing waits to restore later";
}

TEST_F(PasteTest, NothingSelectedAfterTwentyPollsOrOnlyWhiteSpace) {
  struct Case {
    const char* name;
    std::string field;
    size_t from, to;
    uint64_t sleeps;  // the chord's pause plus the polls
  };
  const std::vector<Case> cases = {
      {"nothing selected", "hello", 5, 5, 1 + 20},
      {"spaces and line breaks", "a \n\u00a0\t b", 1, 6, 1 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop->set_field_text(app, c.field);
    desktop->select(app, c.from, c.to);
    desktop->set_pasteboard_text("earlier");
    const auto before = clock->sleeps_begun();
    auto selected = run([] { return read_selection(); });
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, std::nullopt);
    EXPECT_EQ(clock->sleeps_begun() - before, c.sleeps);
    EXPECT_EQ(desktop->pasteboard_text(), "earlier");
  }
}

// A terminal reads Control-V as a control character for its program; each gets the key that
// pastes there, and PRIMARY, when that key pastes it, comes back with the clipboard.
TEST_F(PasteTest, ATerminalInFrontGetsItsOwnPasteKey) {
  using Keys = SimulatedDesktop::TerminalKeys;
  struct Case {
    const char* instance;
    const char* window_class;
    Keys keys;
    std::vector<Posted> posted;
  };
  const Posted shift_v{key::kV, true, flag::kCommand | flag::kShift, std::nullopt};
  const Posted shift_insert{key::kHelp, true, flag::kShift, std::nullopt};
  auto up = [](Posted p) {
    p.down = false;
    return p;
  };
  const std::vector<Case> cases = {
      {"gnome-terminal-server", "Gnome-terminal", Keys::ClipboardWithShift, {shift_v, up(shift_v)}},
      {"lxterminal", "Lxterminal", Keys::ClipboardWithShift, {shift_v, up(shift_v)}},
      {"Alacritty", "Alacritty", Keys::ClipboardWithShift, {shift_v, up(shift_v)}},
      {"xterm", "XTerm", Keys::PrimaryOnly, {shift_insert, up(shift_insert)}},
      {"urxvt", "URxvt", Keys::PrimaryOnly, {shift_insert, up(shift_insert)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    const auto terminal = desktop->add_terminal(c.instance, c.window_class, c.keys);
    desktop->set_frontmost(terminal);
    desktop->set_pasteboard_text("the user's text");
    desktop->set_primary_text("selected earlier");
    desktop->clear_posted_keys();

    ASSERT_TRUE(run([] { return paste_text("ls -la"); }));
    EXPECT_EQ(desktop->field_text(terminal), "ls -la");
    EXPECT_EQ(desktop->posted_keys(), c.posted);
    const bool primary = c.keys == Keys::PrimaryOnly;
    EXPECT_EQ(desktop->primary_text(), primary ? "ls -la" : "selected earlier");

    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(1500ms);
    EXPECT_TRUE(test::eventually([&] {
      return desktop->pasteboard_text() == "the user's text" && desktop->primary_text() == "selected earlier";
    }));
    EXPECT_TRUE(runtime_.wait_for_threads());
  }
  // Any other window keeps Command-V.
  desktop->set_frontmost(app);
  desktop->clear_posted_keys();
  ASSERT_TRUE(run([] { return paste_text("words"); }));
  EXPECT_EQ(desktop->field_text(app), "words");
  EXPECT_EQ(desktop->posted_keys(), chord(key::kV));
}

// Command-C would reach a terminal's program as an interrupt: the selection is copied with the
// terminal's own key, or read from PRIMARY where the terminal has none.
TEST_F(PasteTest, ASelectionInATerminalIsReadWithoutInterruptingItsProgram) {
  using Keys = SimulatedDesktop::TerminalKeys;
  for (const Keys keys : {Keys::ClipboardWithShift, Keys::PrimaryOnly}) {
    const bool vte = keys == Keys::ClipboardWithShift;
    SCOPED_TRACE(vte ? "clipboard kind" : "primary kind");
    const auto terminal = terminal_in_front(keys, "make: *** [all] Error 2");
    desktop->select(terminal, 0, 4);
    desktop->set_pasteboard_text("earlier");

    auto selected = run([] { return read_selection(); });
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(*selected, std::optional<std::string>("make"));
    EXPECT_EQ(desktop->field_text(terminal), "make: *** [all] Error 2") << "the program got nothing";
    const std::vector<Posted> copy_keys = {{key::kC, true, flag::kCommand | flag::kShift, std::nullopt},
                                           {key::kC, false, flag::kCommand | flag::kShift, std::nullopt}};
    EXPECT_EQ(desktop->posted_keys(), vte ? copy_keys : std::vector<Posted>{});
    EXPECT_EQ(desktop->pasteboard_text(), "earlier");
  }
}

// Command-Z would suspend a terminal's program: undo sends a terminal nothing and says why.
TEST_F(PasteTest, UndoSendsATerminalNothingAndSaysWhy) {
  using Keys = SimulatedDesktop::TerminalKeys;
  for (const Keys keys : {Keys::ClipboardWithShift, Keys::PrimaryOnly}) {
    SCOPED_TRACE(keys == Keys::ClipboardWithShift ? "clipboard kind" : "primary kind");
    const auto terminal = terminal_in_front(keys, "sleep 100");
    const auto undone = run([] { return send_undo(); });
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(), terminal_undo_error());
    EXPECT_TRUE(desktop->posted_keys().empty());
    EXPECT_EQ(desktop->field_text(terminal), "sleep 100");
  }
  desktop->set_frontmost(app);
  desktop->set_field_text(app, "ab");
  desktop->select(app, 2, 2);
  desktop->clear_posted_keys();
  ASSERT_TRUE(run([] { return send_undo(); }));
  EXPECT_EQ(desktop->posted_keys(), chord(key::kZ));
}

TEST_F(PasteTest, FocusedValueOfAnApplication) {
  desktop->set_field_text(app, "draft message");
  const auto bare = desktop->add_app("com.example.viewer", "Viewer", /*with_field=*/false);
  EXPECT_EQ(focused_value(app), std::optional<std::string>("draft message"));
  EXPECT_EQ(focused_value(bare), std::nullopt);
  use_desktop(paste_services(desktop, desktop, desktop, nullptr, sleeper));
  EXPECT_EQ(focused_value(app), std::nullopt);
}

}  // namespace
}  // namespace tavlo::app::paste::imp
