/*
 * Tests SimulatedDesktop, a fake desktop holding applications with text fields, a pasteboard with
 * a change count, posted keys that act as shortcuts, user keys delivered through an event tap on a
 * runner thread, and a keyboard layout. Each fixture test starts with one application, "Editor",
 * which receives posted keys until another application is activated. It also checks
 * TableKeyboardLayout's lookups and that a captured layout is unaffected by later changes.
 */
#include "platform/fake/simulated_desktop.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/table_keyboard_layout.h"

namespace tavlo::platform {
namespace {

constexpr KeyFlags kCmd = flag::kCommand;

class SimulatedDesktopTest : public ::testing::Test {
 protected:
  SimulatedDesktop desk;
  ProcessId editor = desk.add_app("com.example.editor", "Editor");

  // Posts a key down and then a key up. A failing ASSERT here only leaves this helper, not the
  // calling test.
  void post(KeyCode code, KeyFlags flags = 0) {
    ASSERT_TRUE(desk.post_key(code, true, flags));
    ASSERT_TRUE(desk.post_key(code, false, flags));
  }
};

TEST_F(SimulatedDesktopTest, ShortcutsEditTheFocusedField) {
  desk.set_field_text(editor, "hello world");
  // Selection offsets are half-open: characters 6 up to 11 of "hello world" are "world".
  desk.select(editor, 6, 11);  // "world"

  post(key::kC, kCmd);
  EXPECT_EQ(desk.pasteboard_text(), "world");
  EXPECT_EQ(desk.pasteboard_change_count(), 1);

  desk.set_pasteboard_text("there");  // the user copies elsewhere: count 2
  post(key::kV, kCmd);
  EXPECT_EQ(desk.field_text(), "hello there");

  // Return types a newline and Delete erases the character before the caret: "hello there\n" loses
  // the newline and then the final "e".
  post(key::kReturn);
  post(key::kDelete);
  post(key::kDelete);
  EXPECT_EQ(desk.field_text(), "hello ther");

  // Each edit is one undo step. The four undos reverse delete, delete, Return and paste, and undo
  // leaves the pasteboard count at 2.
  post(key::kZ, kCmd);  // undoes the last Delete only
  EXPECT_EQ(desk.field_text(), "hello there");
  post(key::kZ, kCmd);
  post(key::kZ, kCmd);
  post(key::kZ, kCmd);
  EXPECT_EQ(desk.field_text(), "hello world");
  EXPECT_EQ(desk.pasteboard_change_count(), 2);
}

// With no selection, Cmd-C writes nothing, and the count stays at the 1 from set_pasteboard_text.
TEST_F(SimulatedDesktopTest, CopyWithoutSelectionLeavesThePasteboardAlone) {
  desk.set_field_text(editor, "abc");
  desk.set_pasteboard_text("kept");
  post(key::kC, kCmd);
  EXPECT_EQ(desk.pasteboard_text(), "kept");
  EXPECT_EQ(desk.pasteboard_change_count(), 1);
}

TEST_F(SimulatedDesktopTest, DeleteErasesWholeCharactersAndSelections) {
  // Delete erases one whole code point whatever its byte length, here the four-byte emoji. Offsets
  // count characters: select(0, 2) covers "añ", not two bytes.
  desk.set_field_text(editor, "añ€😀");
  post(key::kDelete);
  EXPECT_EQ(desk.field_text(), "añ€");
  desk.select(editor, 0, 2);
  post(key::kDelete);
  EXPECT_EQ(desk.field_text(), "€");
  // With the caret at the start there is nothing to erase, and the text is unchanged.
  desk.select(editor, 0, 0);
  post(key::kDelete);  // nothing before the caret
  EXPECT_EQ(desk.field_text(), "€");
}

TEST_F(SimulatedDesktopTest, PastingAnImageOrNothingInsertsNothing) {
  desk.set_field_text(editor, "x");
  // The pasteboard starts with no text, so this first paste inserts nothing. After an image is
  // set, read_text succeeds but holds no text.
  post(key::kV, kCmd);
  desk.set_pasteboard_image();
  auto read = desk.read_text();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  post(key::kV, kCmd);
  EXPECT_EQ(desk.field_text(), "x");
}

TEST_F(SimulatedDesktopTest, KeysReachOnlyTheFrontmostOrTheAddressedApplication) {
  const ProcessId chat = desk.add_app("net.example.chat", "Chat");
  desk.set_pasteboard_text("hi");
  post(key::kV, kCmd);
  EXPECT_EQ(desk.field_text(editor), "hi");
  EXPECT_EQ(desk.field_text(chat), "");

  // Only a key down is sent here, yet the paste happens, so the shortcut acts on key down. Only
  // the chat field receives it.
  ASSERT_TRUE(desk.post_key_to_pid(chat, key::kV, true, kCmd));
  EXPECT_EQ(desk.field_text(chat), "hi");
  EXPECT_EQ(desk.field_text(editor), "hi");

  ASSERT_TRUE(desk.activate(chat));
  EXPECT_EQ(desk.frontmost_app()->pid, chat);
  EXPECT_EQ(desk.activations(chat), 1);
  // Activating a process id the desktop does not know fails.
  EXPECT_FALSE(desk.activate(4242));

  desk.set_trusted(false);
  post(key::kV, kCmd);
  EXPECT_EQ(desk.field_text(chat), "hi");
  // Two posts from the first paste, one here and two while untrusted make five.
  EXPECT_EQ(desk.posted_keys().size(), 5u);  // recorded, but nothing reached the field
}

TEST_F(SimulatedDesktopTest, FocusedValueNeedsAnApplicationWithAField) {
  // An application added with false as its third argument has no field, so focused_value gives
  // nothing, as it does for an unknown process id.
  const ProcessId bare = desk.add_app(std::nullopt, "Bare", false);
  desk.set_field_text(editor, "draft");
  EXPECT_EQ(desk.focused_value(editor), "draft");
  EXPECT_EQ(desk.focused_value(bare), std::nullopt);
  EXPECT_EQ(desk.focused_value(9999), std::nullopt);
}

// While the pasteboard is failed, read, write and the change count all fail.
TEST_F(SimulatedDesktopTest, PasteboardFailuresAreReported) {
  desk.fail_pasteboard("no display");
  EXPECT_FALSE(desk.read_text());
  EXPECT_FALSE(desk.write_text("x"));
  EXPECT_FALSE(desk.change_count());
  desk.fail_pasteboard(std::nullopt);
  EXPECT_TRUE(desk.write_text("x"));
  // The failed write did not raise the count: the first successful write makes it 1.
  EXPECT_EQ(*desk.change_count(), 1);
}

// The tap sees the user's keys on its own thread, in order, with the modifier state; the keys
// then reach the focused field as typing.
TEST_F(SimulatedDesktopTest, UserKeysReachTheTapThenTheField) {
  std::vector<KeyEvent> seen;
  std::thread::id tap_thread;
  // The callback runs on the runner thread, so these writes are read only after runner.join().
  ASSERT_TRUE(desk.create([&](const KeyEvent& e) {
    seen.push_back(e);
    tap_thread = std::this_thread::get_id();
  }));
  std::thread runner([&] { desk.run(); });
  // Waits until run has the tap active, so the first press is not sent before anyone is listening.
  ASSERT_TRUE(desk.wait_for_tap());

  EXPECT_TRUE(desk.press(key::kRightShift));
  EXPECT_TRUE(desk.press(key::kLeftShift));
  EXPECT_TRUE(desk.tap(key::kH));
  EXPECT_TRUE(desk.release(key::kRightShift));  // Left Shift still holds the shift bit
  EXPECT_TRUE(desk.tap(key::kI));
  EXPECT_TRUE(desk.release(key::kLeftShift));
  EXPECT_TRUE(desk.tap(key::kI));
  // play hands a raw event to the tap, so even a non-key event such as the timeout notice reaches
  // the callback.
  EXPECT_TRUE(desk.play({KeyEventType::TapDisabledByTimeout, 0, 0}));
  // Closing the tap ends run, which lets the join return.
  desk.close_tap();
  runner.join();

  // Shift stays set while either Shift key is held, and each side also has its own device bit.
  const KeyFlags both = flag::kShift | flag::kLeftShiftKey | flag::kRightShiftKey;
  const KeyFlags left = flag::kShift | flag::kLeftShiftKey;
  const std::vector<KeyEvent> expected{
      {KeyEventType::FlagsChanged, key::kRightShift, flag::kShift | flag::kRightShiftKey},
      {KeyEventType::FlagsChanged, key::kLeftShift, both},
      {KeyEventType::KeyDown, key::kH, both},
      {KeyEventType::FlagsChanged, key::kRightShift, left},
      {KeyEventType::KeyDown, key::kI, left},
      {KeyEventType::FlagsChanged, key::kLeftShift, 0},
      {KeyEventType::KeyDown, key::kI, 0},
      {KeyEventType::TapDisabledByTimeout, 0, 0},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_NE(tap_thread, std::this_thread::get_id());
  // Modifier keys type nothing: the two Shift-held taps give "HI" and the last tap gives "i".
  EXPECT_EQ(desk.field_text(), "HIi");
  // Once the tap is closed, press returns false but the key still types.
  EXPECT_FALSE(desk.press(key::kA));  // the tap is closed: the key still types
  EXPECT_EQ(desk.field_text(), "HIia");
}

TEST_F(SimulatedDesktopTest, RefusedTapAndKeysBeforeATap) {
  // Before any tap exists, press returns false.
  EXPECT_FALSE(desk.press(key::kFn));  // no tap yet: nobody sees it
  desk.fail_tap_creation(true);
  EXPECT_FALSE(desk.create([](const KeyEvent&) {}));
  desk.fail_tap_creation(false);
  EXPECT_TRUE(desk.create([](const KeyEvent&) {}));
}

// An empty translation stays distinct from a key with no entry: set(..., u"") gives an empty
// string, while after remove translate gives nothing.
TEST(TableKeyboardLayoutTest, TranslatesDeadAndUnknownKeys) {
  auto layout = TableKeyboardLayout::us_ansi();
  EXPECT_EQ(*layout.translate(key::kA), u"a");
  EXPECT_EQ(*layout.translate(key::kEscape), u"\x1b");
  layout.set(key::kGrave, u"");
  EXPECT_EQ(*layout.translate(key::kGrave), u"");
  layout.remove(key::kA);
  EXPECT_FALSE(layout.translate(key::kA));
}

TEST(SimulatedDesktopLayoutTest, CapturedLayoutIgnoresLaterChanges) {
  SimulatedDesktop desk;
  // The capture keeps the layout current at this moment, which by default maps kB to "b".
  auto captured = desk.capture_current_layout();
  desk.set_keyboard_layout(std::make_shared<TableKeyboardLayout>());
  EXPECT_EQ(*captured->translate(key::kB), u"b");
  // A default-constructed TableKeyboardLayout has no entries, so kB has no translation after the
  // switch.
  EXPECT_FALSE(desk.capture_current_layout()->translate(key::kB));
  desk.set_keyboard_layout(nullptr);
  // With no layout set, a capture returns nullptr.
  EXPECT_EQ(desk.capture_current_layout(), nullptr);
}

}  // namespace
}  // namespace tavlo::platform
