// Pasting, synthetic keys and the selection on a real X server: the paste operations over the
// X11 desktop layer, typing into the test window's field and reading its selection.
#include <signal.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "platform/linux/x11/clipboard.h"
#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/trust.h"
#include "platform/linux/x11/xtest_key_synth.h"
#include "tests/support/eventually.h"
#include "x11_harness.h"

namespace tavlo::app::paste::imp {
namespace {

using namespace std::chrono_literals;
using tavlo::test::eventually;
using test::x11::TestWindow;
using test::x11::Xvfb;

class X11Paste : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(x.ok()) << x.error();
    window = std::make_unique<TestWindow>(x, TAVLO_X11_TEST_WINDOW);
    ASSERT_TRUE(window->ready());
    auto cb = platform::x11::X11Clipboard::open(x.display());
    ASSERT_TRUE(cb) << cb.error();
    clipboard = std::move(*cb);
    auto synth = platform::x11::XTestKeySynth::open(
        x.display(), platform::x11::fn_substitute_keysym(nullptr));
    ASSERT_TRUE(synth) << synth.error();
    runtime::Services services;
    services.desktop.trust = std::make_shared<platform::x11::X11Trust>(x.display());
    services.desktop.pasteboard = clipboard;
    services.desktop.key_synth = std::shared_ptr<platform::KeySynth>(std::move(*synth));
    runtime.emplace(std::move(services));
  }
  // The clipboard restores end before the X server and the window go.
  void TearDown() override { runtime.reset(); }

  std::optional<std::string> clipboard_text() {
    auto text = clipboard->read_text();
    return text ? *text : std::optional<std::string>("<read failed: " + text.error() + ">");
  }
  bool field_is(const std::string& text) {
    return eventually([&] { return window->field() == text; });
  }

  Xvfb x;
  std::unique_ptr<TestWindow> window;
  std::shared_ptr<platform::x11::X11Clipboard> clipboard;
  std::optional<runtime::ScopedRuntime> runtime;
};

TEST_F(X11Paste, PasteLandsInTheFieldAndTheOldClipboardComesBack) {
  ASSERT_TRUE(window->command("own-text old clipboard", "owning-text"));
  // Right Option still held after a typed command must not turn Control+V into something else.
  ASSERT_EQ(x.run({"xdotool", "keydown", "Alt_R"}), 0);
  const size_t from = window->line_count();
  ASSERT_TRUE(paste_text("dictated wörds"));
  EXPECT_TRUE(window->wait_prefix("key v 4", 10s, from));
  EXPECT_TRUE(field_is("dictated wörds"));
  EXPECT_EQ(clipboard_text(), "dictated wörds") << "the restore waits 1.5 s";
  EXPECT_TRUE(eventually([&] { return clipboard_text() == "old clipboard"; }));
  ASSERT_EQ(x.run({"xdotool", "keyup", "Alt_R"}), 0);
}

TEST_F(X11Paste, AnImageOnTheClipboardIsNotRestored) {
  ASSERT_TRUE(window->command("own-image", "owning-image"));
  ASSERT_TRUE(paste_text("over an image"));
  EXPECT_TRUE(field_is("over an image"));
  std::this_thread::sleep_for(2500ms);  // past the moment a restore would have happened
  EXPECT_EQ(clipboard_text(), "over an image");
}

TEST_F(X11Paste, SelectionIsReadAndTheClipboardRestored) {
  ASSERT_TRUE(window->command("own-text earlier", "owning-text"));
  ASSERT_TRUE(window->command("set hello world", "field"));
  ASSERT_TRUE(window->command("select 6 11", "selected \"world\""));
  auto selected = read_selection();
  ASSERT_TRUE(selected) << selected.error();
  EXPECT_EQ(*selected, std::optional<std::string>("world"));
  EXPECT_EQ(clipboard_text(), "earlier");

  // Nothing selected: the window copies nothing, the polls run out, the clipboard stays.
  ASSERT_TRUE(window->command("select 0 0", "selected"));
  const size_t from = window->line_count();
  auto none = read_selection();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(window->wait_prefix("copy-nothing", 10s, from));
  EXPECT_EQ(clipboard_text(), "earlier");
}

TEST_F(X11Paste, DeletesUndoAndTheClipboardWrite) {
  ASSERT_TRUE(window->command("set abcdef", "field"));
  ASSERT_TRUE(send_backspaces(3));
  EXPECT_TRUE(field_is("abc"));
  ASSERT_TRUE(send_undo());
  EXPECT_TRUE(field_is("abcd"));

  ASSERT_TRUE(set_clipboard_text("copied text"));
  const size_t from = window->line_count();
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+v"}), 0);
  EXPECT_TRUE(window->wait_prefix("pasted \"copied text\"", 10s, from));
}

}  // namespace
}  // namespace tavlo::app::paste::imp
