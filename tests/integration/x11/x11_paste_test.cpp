// Pasting, synthetic keys and the selection on a real X server: the paste operations over the
// X11 desktop layer, typing into the test window's field and reading its selection, and
// dictating into the program that runs inside a real terminal.
#include <signal.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "platform/linux/x11/clipboard.h"
#include "platform/linux/x11/mac_keys.h"
#include "platform/linux/x11/trust.h"
#include "platform/linux/x11/workspace.h"
#include "platform/linux/x11/xtest_key_synth.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "window_manager.h"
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

// A terminal under openbox with `tee <file>` inside: what the program reads lands in the file.
struct TerminalCase {
  const char* name;
  std::vector<std::string> argv;  // the file's path follows
  const char* instance;           // WM_CLASS's instance part, once its window is in front
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class X11TerminalPaste : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(wm.ready()) << "openbox did not come up";
    std::vector<std::string> argv = GetParam().argv;
    argv.push_back(typed.string());
    // No session bus: a GTK terminal would otherwise start one of its own that outlives the test.
    ASSERT_TRUE(terminal.start(argv, x.env({"LANG=C.UTF-8", "NO_AT_BRIDGE=1",
                                            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()}),
                               false));

    auto ws = platform::x11::X11Workspace::open(x.display());
    ASSERT_TRUE(ws) << ws.error();
    workspace = std::move(*ws);
    ASSERT_TRUE(eventually([&] {
      const auto front = workspace->frontmost_app();
      return front && front->instance == GetParam().instance;
    })) << "the terminal never came to the front";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed); })) << "tee never started";

    auto cb = platform::x11::X11Clipboard::open(x.display());
    ASSERT_TRUE(cb) << cb.error();
    clipboard = std::move(*cb);
    auto primary = platform::x11::X11Clipboard::open(x.display(), primary_options());
    ASSERT_TRUE(primary) << primary.error();
    primary_selection = std::move(*primary);
    auto synth = platform::x11::XTestKeySynth::open(x.display(), platform::x11::fn_substitute_keysym(nullptr));
    ASSERT_TRUE(synth) << synth.error();
    runtime::Services services;
    services.desktop.trust = std::make_shared<platform::x11::X11Trust>(x.display());
    services.desktop.pasteboard = clipboard;
    services.desktop.primary_selection = primary_selection;
    services.desktop.workspace = workspace;
    services.desktop.key_synth = std::shared_ptr<platform::KeySynth>(std::move(*synth));
    runtime.emplace(std::move(services));
  }
  void TearDown() override { runtime.reset(); }

  static platform::x11::X11Clipboard::Options primary_options() {
    platform::x11::X11Clipboard::Options o;
    o.selection = "PRIMARY";
    return o;
  }
  static std::optional<std::string> text_of(platform::Pasteboard& pb) {
    auto text = pb.read_text();
    return text ? *text : std::optional<std::string>("<read failed: " + text.error() + ">");
  }
  bool typed_line(const std::string& line) {
    std::istringstream in(test::read_text_file(typed));
    for (std::string l; std::getline(in, l);)
      if (l == line) return true;
    return false;
  }
  // The program reads whole lines: Return until the line arrives. A Return that reaches the
  // terminal before the pasted text only ends an empty line.
  bool program_reads(const std::string& line) {
    return eventually([&] { return x.run({"xdotool", "key", "Return"}) == 0 && typed_line(line); });
  }
  // The user types a line into the terminal.
  bool user_types(const std::string& line) {
    return x.run({"xdotool", "type", "--delay", "20", line}) == 0 && program_reads(line);
  }

  Xvfb x;
  test::x11::WindowManager wm{x};
  test::TempDir home;
  std::filesystem::path typed = home / "typed";
  test::x11::Child terminal;
  std::shared_ptr<platform::x11::X11Workspace> workspace;
  std::shared_ptr<platform::x11::X11Clipboard> clipboard;
  std::shared_ptr<platform::x11::X11Clipboard> primary_selection;
  std::optional<runtime::ScopedRuntime> runtime;
};

TEST_P(X11TerminalPaste, DictatedWordsReachTheProgramInsideAndBothSelectionsComeBack) {
  // Another client holds both selections, as the user left them.
  auto other_clipboard = platform::x11::X11Clipboard::open(x.display());
  auto other_primary = platform::x11::X11Clipboard::open(x.display(), primary_options());
  ASSERT_TRUE(other_clipboard && other_primary);
  ASSERT_TRUE((*other_clipboard)->write_text("old clipboard"));
  ASSERT_TRUE((*other_primary)->write_text("old primary"));

  ASSERT_TRUE(paste_text("dictated wörds"));
  EXPECT_TRUE(program_reads("dictated wörds")) << test::read_text_file(typed);
  EXPECT_EQ(test::read_text_file(typed).find('\x16'), std::string::npos) << "Control-V reached the program";
  EXPECT_TRUE(eventually([&] {
    return text_of(*clipboard) == "old clipboard" && text_of(*primary_selection) == "old primary";
  }));
}

// Selecting with the mouse, then reading the selection: the program inside goes on running
// (Control-C would have ended it) and reads what is typed next.
TEST_P(X11TerminalPaste, TheSelectionIsReadWithoutInterruptingTheProgram) {
  ASSERT_TRUE(user_types("select me"));
  auto elsewhere = platform::x11::X11Clipboard::open(x.display(), primary_options());
  ASSERT_TRUE(elsewhere);
  ASSERT_TRUE((*elsewhere)->write_text("selected elsewhere"));

  // A drag from low in the window up past its top left corner selects every line above.
  test::x11::XQuery xq(x.display());
  const auto active = xq.cardinals(xq.root(), "_NET_ACTIVE_WINDOW");
  ASSERT_EQ(active.size(), 1u);
  const auto w = xq.state(active[0]);
  auto at = [](int x, int y) { return std::vector<std::string>{"mousemove", "--sync", std::to_string(x), std::to_string(y)}; };
  std::vector<std::string> drag = {"xdotool"};
  for (const auto& step : {at(w.x + w.width / 2, w.y + w.height - 10), {"mousedown", "1"},
                           at(w.x + w.width / 2 - 30, w.y + w.height - 60), at(w.x + 30, w.y + 80),
                           at(w.x + 1, w.y + 1), {"mouseup", "1"}})
    drag.insert(drag.end(), step.begin(), step.end());
  // The terminal owns PRIMARY once it has taken the drag in, as the user sees the selection. A
  // terminal starved of the processor on a loaded machine has let a whole drag go by unseen, so
  // the user drags again, as a user would.
  ASSERT_TRUE(eventually(
      [&] {
        return x.run(drag) == 0 &&
               eventually([&] { return text_of(*primary_selection) != "selected elsewhere"; }, 5s);
      },
      60s));

  auto selected = read_selection();
  ASSERT_TRUE(selected) << selected.error();
  ASSERT_TRUE(*selected);
  EXPECT_NE((*selected)->find("select me"), std::string::npos) << **selected;
  EXPECT_TRUE(user_types("still running")) << test::read_text_file(typed);
}

INSTANTIATE_TEST_SUITE_P(Terminals, X11TerminalPaste,
                         ::testing::Values(TerminalCase{"xterm", {"xterm", "-e", "tee"}, "xterm"},
                                           TerminalCase{"lxterminal", {"lxterminal", "--no-remote", "-e", "tee"},
                                                        "lxterminal"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavlo::app::paste::imp
