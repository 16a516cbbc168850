// The keyboard after the overlay took it, under a window manager (openbox) on Xvfb, with the
// real `tavlo` and its overlay page in WebKitGTK. A card closed (with Escape, with its confirm
// button) gives the keyboard to the window the user was in last: the one the card opened over,
// or the one the user went to while it was open, so the next dictation and typing land there.
// A chooser of the overlay answered with no card left (the spoken PDF instruction's, the quick
// entry's once the box is closed, also while it still animates away) does the same. With no
// window active (the bare desktop clicked) the keyboard goes back to none and no window is
// activated or raised; when the window the user was in closed meanwhile, the overlay still
// lets go of the keyboard and the window manager picks one. A typed command is erased from the
// hub's own field although its card takes the keyboard right after the erase, and keys held
// inside the typed-command window, repeated by the X server, are erased as the field got them.
// A note is kept only with the data key, and a cloud key needs a keyring too, so the process
// has a real keyring on a private session bus (tests/support/private_keyring.h). Screenshots of
// the cards, the choosers and the overlay after each close are kept in this folder's build
// folder, artefacts/.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/overlay_webkit/managed_run.h"
#include "tests/support/private_keyring.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

constexpr const char* kSpoken = "keys return to this field after every card";
// What the application says when the overlay's page tells it that no card is shown any more.
constexpr const char* kNoCard = "[kobu] the overlay shows no card any more";
// The resting dot's window, and the width of a card's.
constexpr int kRest = 42;
constexpr int kCardWidth = 488;
// Where the card's confirm button lies, from the window's bottom right corner: inside the
// window's margin (14), the card's padding (20 across, 18 down) and the button row (29 high).
constexpr int kConfirmFromRight = 14 + 20 + 24, kConfirmFromBottom = 14 + 18 + 14;

// The texts of the notes the application keeps.
std::vector<std::string> kept_notes(DesktopRun& run) {
  const auto notes = run.bridge().invoke("get_notes");
  EXPECT_TRUE(notes && (*notes)["status"] == "ok") << (notes ? notes->dump() : "no answer");
  std::vector<std::string> texts;
  if (notes && (*notes)["value"].is_array())
    for (const auto& note : (*notes)["value"]) texts.push_back(note["text"].get<std::string>());
  return texts;
}

// The two ways a card closes, each with what is typed into it first.
struct Close {
  const char* name;
  const char* typed;
};
constexpr Close kCloses[] = {{"escape", "a draft to throw away"}, {"button", "milk and eggs"}};

// Types `close.typed` into the card the overlay shows with the keyboard, closes the card the
// way `close` names and waits until the overlay is back at rest.
void type_into_card_and_close(ManagedRun& managed, const Close& close) {
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", close.typed}), 0);
  run.screenshot(std::string("1-") + close.name + "-card");
  if (std::string(close.name) == "escape") {
    ASSERT_EQ(run.x().run({"xdotool", "key", "Escape"}), 0);
  } else {
    const WindowState card = xq.state(overlay);
    ASSERT_TRUE(managed.click(overlay, card.width - kConfirmFromRight, card.height - kConfirmFromBottom));
  }
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 30s))
      << "the card did not close: the overlay is " << xq.state(overlay).width << " wide";
}

// Opens the note card with the typed command "kobu new note"; the card has the keyboard then.
void open_note_card(ManagedRun& managed) {
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  ASSERT_NO_FATAL_FAILURE(managed.run().type_command("kobu new note"));
  WindowState card{};
  ASSERT_TRUE(eventually([&] {
    card = xq.state(overlay);
    return card.width == kCardWidth && managed.active() == overlay;
  }, 30s)) << "the note card did not open with the keyboard: the overlay is " << card.width << "x" << card.height
           << ", the active window " << managed.active();
}

// The user clicks into the card that stands open: it has the keyboard again.
void click_into_card(ManagedRun& managed) {
  const xcb_window_t overlay = managed.overlay();
  const WindowState card = managed.xq().state(overlay);
  ASSERT_TRUE(managed.click(overlay, card.width / 2, card.height / 2)) << "the card was never under the pointer";
  ASSERT_TRUE(eventually([&] { return managed.active() == overlay; }, 30s))
      << "the click did not give the card the keyboard: " << managed.active() << " has it";
}

TEST(OverlayKeyboard, AClosedCardGivesTheKeyboardBackToTheWindowThatHadIt) {
  ManagedRun managed({.spoken = kSpoken, .session_bus = true, .artefact_prefix = "keyboard-", .language = "en", .env = {}});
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

  for (const Close& close : kCloses) {
    SCOPED_TRACE(close.name);
    ASSERT_NO_FATAL_FAILURE(open_note_card(managed));
    // What the typed command left in the field goes; nothing the card is given may reach it.
    ASSERT_TRUE(run.window().command("set", "field \"\""));
    ASSERT_NO_FATAL_FAILURE(type_into_card_and_close(managed, close));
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
  EXPECT_EQ(kept_notes(run), std::vector<std::string>{"milk and eggs"});
}

// A window of another application and the X window its "ready" line names.
xcb_window_t window_of(TestWindow& window) {
  const auto ready = window.wait_prefix("ready ");
  return ready ? static_cast<xcb_window_t>(std::stoul(ready->substr(6))) : 0;
}

// Puts the user in `window`, as a click on it would, through the window manager.
void activate(ManagedRun& managed, xcb_window_t window) {
  ASSERT_EQ(managed.run().x().run({"xdotool", "windowactivate", std::to_string(window)}), 0);
  ASSERT_TRUE(eventually([&] { return managed.active() == window; }, 30s)) << window << " never became active";
}

// Where a desktop keeps the keyboard while the user is in no window (the bare desktop clicked;
// in a Wayland session, a native Wayland window in front): a window of its own that no window
// manager manages, so none is named active while it has the X input focus. It counts the keys
// it gets.
class DesktopFocus {
 public:
  explicit DesktopFocus(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(conn_)) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS};  // override-redirect, the keys
    xcb_create_window(conn_, 0, window_, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
  }
  ~DesktopFocus() { xcb_disconnect(conn_); }
  xcb_window_t window() const { return window_; }

  // What a click on the bare desktop does.
  void take_keyboard() {
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
  }

  // The keys pressed in it so far.
  int keys() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++keys_;
      std::free(e);
    }
    return keys_;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t window_ = 0;
  int keys_ = 0;
};

// The managed windows from the bottom up, the overlay left out.
std::vector<uint32_t> stacking_without(XQuery& xq, xcb_window_t overlay) {
  std::vector<uint32_t> stacking = xq.cardinals(xq.root(), "_NET_CLIENT_LIST_STACKING");
  std::erase(stacking, overlay);
  return stacking;
}

TEST(OverlayKeyboard, AClosedCardGivesTheKeyboardToTheWindowTheUserWentToMeanwhile) {
  ManagedRun managed({.spoken = kSpoken,
                      .session_bus = true,
                      .artefact_prefix = "keyboard-elsewhere-",
                      .language = "en",
                      .env = {}});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  TestWindow& first = run.window();
  const xcb_window_t first_window = window_of(first);
  ASSERT_NE(first_window, 0u);
  TestWindow second(run.x(), TAVLO_X11_TEST_WINDOW);
  ASSERT_TRUE(second.ready()) << "the second test window did not come up";
  const xcb_window_t second_window = window_of(second);
  ASSERT_NE(second_window, 0u);
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";

  for (const Close& close : kCloses) {
    SCOPED_TRACE(close.name);
    // A card opens over the first window...
    ASSERT_NO_FATAL_FAILURE(activate(managed, first_window));
    ASSERT_NO_FATAL_FAILURE(open_note_card(managed));
    ASSERT_TRUE(first.command("set", "field \"\""));
    ASSERT_TRUE(second.command("set", "field \"\""));

    // ...the user goes on typing in the second one...
    ASSERT_NO_FATAL_FAILURE(activate(managed, second_window));
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "typed elsewhere"}), 0);
    ASSERT_TRUE(eventually([&] { return second.field() == std::string("typed elsewhere"); }))
        << "the second window holds " << second.field().value_or("nothing");

    // ...comes back to the card, writes in it and closes it.
    ASSERT_NO_FATAL_FAILURE(click_into_card(managed));
    ASSERT_NO_FATAL_FAILURE(type_into_card_and_close(managed, close));

    // The keyboard is where the user was last, not where the card opened.
    EXPECT_TRUE(eventually([&] { return managed.active() == second_window; }, 30s))
        << "the keyboard is with " << managed.active() << " (the first window is " << first_window << ", the overlay "
        << overlay << ")";
    run.screenshot(std::string("2-") + close.name + "-closed");
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", " and after"}), 0);
    EXPECT_TRUE(eventually([&] { return second.field() == std::string("typed elsewhere and after"); }))
        << "the second window holds " << second.field().value_or("nothing");
    EXPECT_EQ(first.field().value_or("no field"), "") << "keys reached the window the card opened over";
  }

  // The card took what was typed into it after the click: the first note went with Escape, the
  // second was kept.
  EXPECT_EQ(kept_notes(run), std::vector<std::string>{"milk and eggs"});
}

TEST(OverlayKeyboard, ACardOpenedWithNoWindowActiveGivesTheKeyboardBackToNone) {
  ManagedRun managed({.spoken = kSpoken,
                      .session_bus = true,
                      .artefact_prefix = "keyboard-desktop-",
                      .language = "en",
                      .env = {}});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  const xcb_window_t field_window = window_of(run.window());
  ASSERT_NE(field_window, 0u);
  DesktopFocus desktop(run.x().display());
  ASSERT_NE(desktop.window(), 0u);
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";

  for (const Close& close : kCloses) {
    SCOPED_TRACE(close.name);
    // The user typed in the test window, then clicked the bare desktop.
    ASSERT_NO_FATAL_FAILURE(activate(managed, field_window));
    ASSERT_TRUE(run.window().command("set", "field \"\""));
    desktop.take_keyboard();
    ASSERT_TRUE(eventually([&] { return managed.active() == 0 && xq.focus() == desktop.window(); }, 30s))
        << "the desktop did not take the keyboard: " << managed.active() << " is active";
    const std::vector<uint32_t> stacking = stacking_without(xq, overlay);

    ASSERT_NO_FATAL_FAILURE(open_note_card(managed));
    ASSERT_NO_FATAL_FAILURE(type_into_card_and_close(managed, close));

    // The keyboard is back with the desktop: the keys typed now reach none of the windows.
    EXPECT_TRUE(eventually([&] { return xq.focus() == desktop.window(); }, 30s))
        << "the focus is with " << xq.focus() << " (the test window is " << field_window << ", the overlay "
        << overlay << ")";
    const int keys = desktop.keys();
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "after the card"}), 0);
    EXPECT_TRUE(eventually([&] { return desktop.keys() >= keys + 14; }))
        << "the desktop got " << desktop.keys() - keys << " keys";
    run.screenshot(std::string("2-") + close.name + "-closed");
    EXPECT_EQ(managed.active(), 0u) << "a window was activated";
    EXPECT_EQ(stacking_without(xq, overlay), stacking) << "a window was raised";
    EXPECT_EQ(run.window().field().value_or("no field"), "") << "keys reached the window the user had left";
  }
  EXPECT_EQ(kept_notes(run), std::vector<std::string>{"milk and eggs"});
}

TEST(OverlayKeyboard, ACardWhoseWindowClosedMeanwhileLetsGoOfTheKeyboard) {
  ManagedRun managed({.spoken = kSpoken,
                      .session_bus = true,
                      .artefact_prefix = "keyboard-closed-",
                      .language = "en",
                      .env = {}});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  TestWindow& first = run.window();
  const xcb_window_t first_window = window_of(first);
  ASSERT_NE(first_window, 0u);
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";

  for (const Close& close : kCloses) {
    SCOPED_TRACE(close.name);
    // A card opens over the first window, the user goes on typing in a second one...
    ASSERT_NO_FATAL_FAILURE(activate(managed, first_window));
    ASSERT_NO_FATAL_FAILURE(open_note_card(managed));
    std::optional<TestWindow> second;
    second.emplace(run.x(), TAVLO_X11_TEST_WINDOW);
    ASSERT_TRUE(second->ready()) << "the second test window did not come up";
    const xcb_window_t second_window = window_of(*second);
    ASSERT_NE(second_window, 0u);
    ASSERT_NO_FATAL_FAILURE(activate(managed, second_window));
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "typed elsewhere"}), 0);
    ASSERT_TRUE(eventually([&] { return second->field() == std::string("typed elsewhere"); }))
        << "the second window holds " << second->field().value_or("nothing");

    // ...comes back to the card, and the second window's program closes it.
    ASSERT_NO_FATAL_FAILURE(click_into_card(managed));
    second->send("quit");
    ASSERT_TRUE(eventually([&] { return !xq.state(second_window).viewable; }, 30s))
        << "the second window did not close";
    ASSERT_TRUE(first.command("set", "field \"\""));
    ASSERT_NO_FATAL_FAILURE(type_into_card_and_close(managed, close));

    // The empty overlay does not keep the keyboard: the window manager gives it to the window
    // the user was in before.
    EXPECT_TRUE(eventually([&] { return managed.active() == first_window && !lies_in(xq, overlay, xq.focus()); }, 30s))
        << "the keyboard is with " << managed.active() << " (the focus " << xq.focus() << "; the overlay is " << overlay
        << ")";
    run.screenshot(std::string("2-") + close.name + "-closed");
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "typed after"}), 0);
    EXPECT_TRUE(eventually([&] { return first.field() == std::string("typed after"); }))
        << "the first window holds " << first.field().value_or("nothing");
  }
  EXPECT_EQ(kept_notes(run), std::vector<std::string>{"milk and eggs"});
}

TEST(OverlayKeyboard, AChooserOfTheOverlayAnsweredWithNoCardGivesTheKeyboardBack) {
  ManagedRun managed({.spoken = "kobu cloud summarize this pdf",
                      .session_bus = true,
                      .artefact_prefix = "keyboard-chooser-",
                      .language = "en",
                      .env = {}});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  const xcb_window_t field_window = window_of(run.window());
  ASSERT_NE(field_window, 0u);
  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  // A spoken cloud instruction goes only as far as its chooser with a key for the provider.
  const auto key = run.bridge().invoke_text("set_cloud_key", Json{{"provider", "gemini"}, {"key", "gk-keyboard-test"}});
  ASSERT_EQ(key.rfind("ok {\"has_key\":true", 0), 0u) << key;

  // The quick entry under the chooser before it is answered: none (a spoken instruction asked),
  // closed and at rest, or closed and still animating away.
  enum class Box { None, Closed, Closing };
  struct Case {
    const char* name;
    // Brings up the overlay's chooser, the user in the test window's field.
    std::function<void()> ask;
    Box box;
  };
  // From the box's field: back to the clip, open its menu, on to "Attach file" (after the
  // field and "Take screenshot"), and choose it.
  const auto attach = [&] {
    ASSERT_NO_FATAL_FAILURE(managed.open_quick_entry(kCardWidth));
    ASSERT_EQ(managed.key({"shift+Tab", "space", "Tab", "Tab", "Tab", "Return"}), 0);
  };
  const std::vector<Case> cases = {
      {"spoken-pdf", [&] { ASSERT_NO_FATAL_FAILURE(run.hold_push_to_talk(1500ms)); }, Box::None},
      // The box closed, and its window back at rest, before the chooser is answered.
      {"quick-entry", attach, Box::Closed},
      // The chooser answered while the closed box still animates away in a window of its size.
      {"quick-entry-closing", attach, Box::Closing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay is not at rest";
    ASSERT_NO_FATAL_FAILURE(activate(managed, field_window));
    ASSERT_TRUE(run.window().command("set", "field \"\""));
    ASSERT_NO_FATAL_FAILURE(c.ask());
    xcb_window_t chooser = 0;
    ASSERT_TRUE(eventually([&] { return (chooser = shown_titled(xq, "Open File")) != 0; }, 60s)) << "no chooser";
    ASSERT_TRUE(eventually([&] { return managed.active() == chooser; }, 30s)) << "the chooser did not take the focus";
    if (c.box == Box::Closing) {
      run.screenshot(std::string("1-") + c.name + "-chooser");
      // A double tap closes the box under the chooser; the key that answers the chooser comes
      // as soon as the overlay has told the shell that it shows no card.
      const size_t told = count_of(run.output(), kNoCard);
      ASSERT_EQ(run.x().run({"xdotool", "key", "Super_L", "Super_L"}), 0);
      ASSERT_TRUE(eventually([&] { return count_of(run.output(), kNoCard) > told; }, 30s))
          << "the quick entry did not close";
    } else if (c.box == Box::Closed) {
      // A double tap closes the box under the chooser, which keeps the keyboard while it is open.
      ASSERT_EQ(run.x().run({"xdotool", "key", "Super_L", "Super_L"}), 0);
      ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 30s)) << "the quick entry did not close";
      EXPECT_EQ(shown_titled(xq, "Open File"), chooser);
      EXPECT_EQ(managed.active(), chooser);
    }
    if (c.box != Box::Closing) run.screenshot(std::string("1-") + c.name + "-chooser");

    ASSERT_EQ(managed.key({"Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return shown_titled(xq, "Open File") == 0; })) << "the chooser did not close";
    EXPECT_TRUE(eventually([&] { return managed.active() == field_window; }, 30s))
        << "the keyboard is with " << managed.active() << " (the overlay is " << overlay << ")";
    run.screenshot(std::string("2-") + c.name + "-cancelled");
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "typed after the chooser"}), 0);
    EXPECT_TRUE(eventually([&] { return run.window().field() == std::string("typed after the chooser"); }))
        << "the field holds " << run.window().field().value_or("nothing");
  }
}

// The hub's own Tasks field as the application in front: the first-run screen is skipped, and
// once the page shows the field it gets the caret and a task says so.
constexpr const char* kTaskFieldProbe =
    "localStorage.setItem('tavlo-onboarding-language-chosen', '1');"
    "const focusTaskField = setInterval(() => {"
    "  const field = document.querySelector('[data-testid=\"add-task-input\"]');"
    "  if (!field) return;"
    "  clearInterval(focusTaskField);"
    "  field.focus();"
    "  const b = window.__TAVLO__;"
    "  fetch(b.base + '/invoke/add_task', {method: 'POST', body: JSON.stringify({text: 'caret in the field'}),"
    "        headers: {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label}});"
    "}, 100);";
// The same with a page that takes 40 ms over every key, as on a loaded machine.
const std::string kBusyTaskFieldProbe =
    std::string(kTaskFieldProbe) +
    "document.addEventListener('keydown', () => { const end = performance.now() + 40; while (performance.now() < end) {} },"
    "                          true);";

// The tasks' texts, oldest first.
std::vector<std::string> task_texts(DesktopRun& run) {
  const auto tasks = run.bridge().invoke("get_tasks");
  std::vector<std::string> texts;
  if (tasks && (*tasks)["status"] == "ok" && (*tasks)["value"].is_array())
    for (const auto& task : (*tasks)["value"]) texts.push_back(task["text"].get<std::string>());
  return texts;
}

// "new note" typed into the hub's field is erased there although the note card takes the
// keyboard right after the erase, while the busy page is still working through the Delete keys:
// the next task typed into the field is saved as typed, with nothing of the command before it.
TEST(OverlayKeyboard, ATypedCommandIsErasedFromTheHubsFieldThoughTheCardTakesTheKeyboardAtOnce) {
  ManagedRun managed({.spoken = kSpoken,
                      .session_bus = true,
                      .artefact_prefix = "keyboard-task-field-",
                      .language = "en",
                      .env = {"TAVLO_TEST_HUB_SCRIPT=" + kBusyTaskFieldProbe}});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  const xcb_window_t hub = managed.hub();
  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";
  ASSERT_TRUE(eventually([&] {
    const auto opened = run.bridge().invoke("open_hub_at_page", Json{{"page", "tasks"}});
    return opened && (*opened)["status"] == "ok" &&
           eventually([&] { return task_texts(run) == std::vector<std::string>{"caret in the field"}; }, 5s);
  }, 60s)) << "the Tasks page never showed its field";
  ASSERT_NO_FATAL_FAILURE(activate(managed, hub));

  std::vector<std::string> expected = task_texts(run);
  for (const std::string next : {"first task", "second task", "third task"}) {
    SCOPED_TRACE(next);
    ASSERT_NO_FATAL_FAILURE(run.type_command("new note"));
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kCardWidth && managed.active() == overlay; }, 30s))
        << "the note card did not open with the keyboard";
    ASSERT_EQ(run.x().run({"xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest && managed.active() == hub; }, 30s))
        << "the keyboard did not come back to the hub";

    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", next}), 0);
    ASSERT_EQ(run.x().run({"xdotool", "key", "Return"}), 0);
    expected.push_back(next);
    std::vector<std::string> texts;
    EXPECT_TRUE(eventually([&] { return (texts = task_texts(run)).size() >= expected.size(); }, 30s))
        << "the task was not added";
    EXPECT_EQ(texts, expected) << "the typed command was not erased from the field";
    if (texts != expected) {
      run.screenshot("left-behind");
      return;
    }
  }
}

// The typed command as the key tap holds it after its newest key, as it logs it.
std::string typed_so_far(const DesktopRun& run) {
  const std::string out = run.output();
  const std::string letter = "typed-command buffer: \"", erased = "typed-command backspace (buffer now \"";
  const size_t at_letter = out.rfind(letter), at_erased = out.rfind(erased);
  if (at_letter == std::string::npos && at_erased == std::string::npos) return "";
  const size_t from = at_erased == std::string::npos || (at_letter != std::string::npos && at_letter > at_erased)
                          ? at_letter + letter.size()
                          : at_erased + erased.size();
  return out.substr(from, out.find('"', from) - from);
}

// Presses BackSpace `times` times, each a short press of its own.
void backspaces(DesktopRun& run, size_t times) {
  if (times == 0) return;
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
  for (size_t i = 0; i < times; ++i) argv.push_back("BackSpace");
  ASSERT_EQ(run.x().run(argv), 0);
}

// Holds `key` down past the server's repeat delay (660 ms): the field gets it repeated.
void hold(DesktopRun& run, const std::string& key) {
  ASSERT_EQ(run.x().run({"xdotool", "keydown", key}), 0);
  std::this_thread::sleep_for(1100ms);
  ASSERT_EQ(run.x().run({"xdotool", "keyup", key}), 0);
}

// With the X server's key auto-repeat on, a key held inside the typed-command window reaches
// the field in front as often as the server repeats it, and the key tap counts every repeat:
// the erase of "new note" typed with a held e (its extra e's deleted again) leaves the hub's
// field as it was, and a BackSpace held to take back a typo leaves the user's own text before
// the command alone. The next task typed there is saved as typed.
TEST(OverlayKeyboard, KeysHeldInTheTypedCommandWindowAreErasedAsTheFieldGotThem) {
  ManagedRun managed({.spoken = kSpoken,
                      .session_bus = true,
                      .artefact_prefix = "keyboard-held-",
                      .language = "en",
                      .key_repeat = KeyRepeat::On,
                      .env = {std::string("TAVLO_TEST_HUB_SCRIPT=") + kTaskFieldProbe}});
  ASSERT_NO_FATAL_FAILURE(managed.start());
  DesktopRun& run = managed.run();
  XQuery& xq = managed.xq();
  const xcb_window_t overlay = managed.overlay();
  const xcb_window_t hub = managed.hub();
  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest; }, 60s)) << "the overlay page never came up";
  ASSERT_TRUE(eventually([&] {
    const auto opened = run.bridge().invoke("open_hub_at_page", Json{{"page", "tasks"}});
    return opened && (*opened)["status"] == "ok" &&
           eventually([&] { return task_texts(run) == std::vector<std::string>{"caret in the field"}; }, 5s);
  }, 60s)) << "the Tasks page never showed its field";
  ASSERT_NO_FATAL_FAILURE(activate(managed, hub));
  auto typed = [&](const std::string& text) {
    return eventually([&] { return typed_so_far(run) == text; }, 10s);
  };
  // A key typed after the held one: once the tap has it, it has every repeat before it.
  auto typed_after_hold = [&](const std::string& marker) {
    EXPECT_EQ(run.x().run({"xdotool", "type", marker}), 0);
    std::string now;
    EXPECT_TRUE(eventually([&] { return (now = typed_so_far(run)).ends_with(marker); }, 10s))
        << "the tap never saw the key after the held one";
    return now;
  };
  // The note card the command opens, closed again, and the next task typed into the field.
  std::vector<std::string> expected = task_texts(run);
  auto run_command_then_add = [&](const std::string& next, const std::string& saved) {
    ASSERT_EQ(run.x().run({"xdotool", "key", "Alt_R"}), 0);
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kCardWidth && managed.active() == overlay; }, 30s))
        << "the note card did not open with the keyboard";
    ASSERT_EQ(run.x().run({"xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return xq.state(overlay).width == kRest && managed.active() == hub; }, 30s))
        << "the keyboard did not come back to the hub";
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", next}), 0);
    ASSERT_EQ(run.x().run({"xdotool", "key", "Return"}), 0);
    expected.push_back(saved);
    std::vector<std::string> texts;
    EXPECT_TRUE(eventually([&] { return (texts = task_texts(run)).size() >= expected.size(); }, 30s))
        << "the task was not added";
    EXPECT_EQ(texts, expected) << "the erase did not leave the field as it was before the command";
    if (texts != expected) run.screenshot("left-behind");
  };

  {
    SCOPED_TRACE("an e held in \"new note\"");
    ASSERT_NO_FATAL_FAILURE(run.open_typed_command());
    ASSERT_EQ(run.x().run({"xdotool", "type", "n"}), 0);
    ASSERT_TRUE(typed("n"));
    ASSERT_NO_FATAL_FAILURE(hold(run, "e"));
    const std::string seen = typed_after_hold("w");
    const auto es = static_cast<size_t>(std::count(seen.begin(), seen.end(), 'e'));
    EXPECT_GT(es, 1u) << "the held e came once: the server did not repeat it, or the tap missed its repeats";
    // The extra e's taken back, each with a BackSpace of its own, and the command typed on.
    ASSERT_NO_FATAL_FAILURE(backspaces(run, es));
    ASSERT_TRUE(typed("ne"));
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "w note"}), 0);
    ASSERT_TRUE(typed("new note"));
    ASSERT_NO_FATAL_FAILURE(run_command_then_add("first task", "first task"));
  }
  if (HasFailure()) return;
  {
    SCOPED_TRACE("a BackSpace held to take back a typo");
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "keep "}), 0);
    ASSERT_NO_FATAL_FAILURE(run.open_typed_command());
    const std::string typo(30, 'q');
    ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "new note" + typo}), 0);
    ASSERT_TRUE(typed("new note" + typo));
    ASSERT_NO_FATAL_FAILURE(hold(run, "BackSpace"));
    const std::string seen = typed_after_hold("x");
    ASSERT_TRUE(seen.starts_with("new note")) << seen;
    EXPECT_LT(seen.size(), std::string("new note" + typo + "x").size() - 1)
        << "the held BackSpace came once: the server did not repeat it, or the tap missed its repeats";
    ASSERT_NO_FATAL_FAILURE(backspaces(run, seen.size() - std::string("new note").size()));
    ASSERT_TRUE(typed("new note"));
    ASSERT_NO_FATAL_FAILURE(run_command_then_add("more", "keep more"));
  }
  // The page lists the last task a moment after it is saved.
  std::this_thread::sleep_for(1s);
  run.screenshot("tasks");
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
