// The keyboard after a card that took it, under a window manager (openbox) on Xvfb, with the
// real `tavlo` and its overlay page in WebKitGTK: the test window has the keyboard, a typed
// command opens a note card, which takes it, the user types into the card and closes it (with
// Escape, then with its confirm button); with no click in between, the window manager names the
// test window active again and the next dictation lands in its field. A note is kept only with
// the data key, so the process has a real keyring on a private session bus
// (tests/support/private_keyring.h). Screenshots of the card and of the overlay after each
// close are kept in this folder's build folder, artefacts/.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/overlay_webkit/managed_run.h"
#include "tests/support/private_keyring.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

constexpr const char* kSpoken = "keys return to this field after every card";
// The resting dot's window, and the width of a card's.
constexpr int kRest = 42;
constexpr int kCardWidth = 488;
// Where the card's confirm button lies, from the window's bottom right corner: inside the
// window's margin (14), the card's padding (20 across, 18 down) and the button row (29 high).
constexpr int kConfirmFromRight = 14 + 20 + 24, kConfirmFromBottom = 14 + 18 + 14;

TEST(OverlayKeyboard, AClosedCardGivesTheKeyboardBackToTheWindowThatHadIt) {
  ManagedRun managed({.spoken = kSpoken, .session_bus = true, .artefact_prefix = "keyboard-", .language = "en"});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  const auto ready = run.window().wait_prefix("ready ");
  ASSERT_TRUE(ready);
  const auto field_window = static_cast<xcb_window_t>(std::stoul(ready->substr(6)));

  // The transcript goes in as spoken: no cleanup model is installed here.
  auto settings = run.bridge().invoke("get_settings");
  ASSERT_TRUE(settings && (*settings)["status"] == "ok") << (settings ? settings->dump() : "no answer");
  Json raw = (*settings)["value"];
  raw["cleanup_mode"] = "raw";
  ASSERT_TRUE(run.bridge().invoke("set_settings", Json{{"settings", raw}}));
  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";

  // The user in the test window, brought to the front through the window manager (the hub took
  // the keyboard at start).
  ASSERT_EQ(run.x().run({"xdotool", "windowactivate", std::to_string(field_window)}), 0);
  ASSERT_TRUE(eventually([&] { return managed.active() == field_window; }, 30s)) << "the test window never became active";

  struct Close {
    const char* name;
    const char* typed;
  };
  for (const Close& close : {Close{"escape", "a draft to throw away"}, Close{"button", "milk and eggs"}}) {
    SCOPED_TRACE(close.name);
    ASSERT_NO_FATAL_FAILURE(run.type_command("kobu new note"));
    WindowState card{};
    ASSERT_TRUE(eventually([&] {
      card = xq.state(overlay);
      return card.width == kCardWidth && managed.active() == overlay;
    }, 30s)) << "the note card did not open with the keyboard: the overlay is " << card.width << "x" << card.height
             << ", the active window " << managed.active();
    // What the typed command left in the field goes; nothing the card is given may reach it.
    ASSERT_TRUE(run.window().command("set", "field \"\""));
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", close.typed}), 0);
    run.screenshot(std::string("1-") + close.name + "-card");

    if (std::string(close.name) == "escape") {
      ASSERT_EQ(run.x().run({"xdotool", "key", "Escape"}), 0);
    } else {
      card = xq.state(overlay);
      ASSERT_EQ(run.x().run({"xdotool", "mousemove", "--window", std::to_string(overlay),
                             std::to_string(card.width - kConfirmFromRight),
                             std::to_string(card.height - kConfirmFromBottom), "click", "1"}),
                0);
    }
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 30s))
        << "the card did not close: the overlay is " << xq.state(overlay).width << " wide";
    EXPECT_TRUE(eventually([&] { return managed.active() == field_window; }, 30s))
        << "the keyboard stayed with " << managed.active() << " (the overlay is " << overlay << ")";
    EXPECT_EQ(run.window().field().value_or("no field"), "") << "the card's text reached the test window";
    // The resting dot drawn over the screen's black, which lies below it here.
    EXPECT_TRUE(eventually([&] {
      const WindowState rest = xq.state(overlay);
      return xq.pixel(rest.x + rest.width / 2, rest.y + rest.height / 2) != 0x000000u;
    }, 30s)) << "the resting dot was not drawn";
    run.screenshot(std::string("2-") + close.name + "-closed");

    // The next dictation, the test window untouched.
    const size_t from = run.window().line_count();
    ASSERT_NO_FATAL_FAILURE(run.hold_push_to_talk(1500ms));
    EXPECT_TRUE(run.window().wait_prefix("pasted ", 120s, from)) << "nothing was pasted into the test window";
    EXPECT_TRUE(eventually([&] { return run.window().field() == std::string(kSpoken); }))
        << "the field holds " << run.window().field().value_or("nothing");
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the pill did not come back to rest";
  }

  // The card took what was typed: the first note went with Escape, the second was kept by its
  // button.
  auto notes = run.bridge().invoke("get_notes");
  ASSERT_TRUE(notes && (*notes)["status"] == "ok") << (notes ? notes->dump() : "no answer");
  std::vector<std::string> texts;
  for (const auto& note : (*notes)["value"]) texts.push_back(note["text"].get<std::string>());
  EXPECT_EQ(texts, std::vector<std::string>{"milk and eggs"}) << notes->dump();
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
