// Writing into and reading from the application in front: paste a text (clipboard plus
// Command-V, the user's earlier clipboard text put back 1.5 s later), erase with Delete keys,
// undo with Command-Z, read the selection (Command-C and a watch on the clipboard's change
// count, the earlier text put back at once), put a text on the clipboard, and read the value of
// another application's focused element. No state survives a call; the calls block their
// thread for their short waits.
//
// A terminal in front (known by its window class) takes Command-V and Command-C as control
// characters for the program it runs, so it gets its own keys: Command-Shift-V and
// Command-Shift-C where those paste and copy the clipboard; Shift-Insert (the seam's Help key)
// where that pastes the PRIMARY selection, which then holds the text too and gets its earlier
// text back with the clipboard, and the selection is read from PRIMARY itself. A terminal has
// no undo key: undo sends it nothing and fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/focused_value.h"
#include "platform/key_synth.h"
#include "platform/pasteboard.h"
#include "platform/trust.h"
#include "platform/workspace.h"

namespace tavlo::app::paste::imp {

// The desktop services these operations run on: the current runtime's. A missing pasteboard or
// key synthesiser makes the operations that need it fail.
struct PasteDesktop {
  std::shared_ptr<platform::Trust> trust;
  std::shared_ptr<platform::Pasteboard> pasteboard;
  std::shared_ptr<platform::KeySynth> keys;
  std::shared_ptr<platform::FocusedValueReader> focused;
  std::shared_ptr<platform::Sleeper> sleeper;  // the real sleep when unset
  // Who is in front, for a terminal's keys; without it every application gets Command-V.
  std::shared_ptr<platform::Workspace> workspace;
  std::shared_ptr<platform::Pasteboard> primary;
};
PasteDesktop installed_desktop();

// Why a desktop without Accessibility refuses the key operations, in the interface language. On
// X11, Accessibility is the X server's XTEST and RECORD extensions: there is nothing to grant.
std::string paste_error();
std::string keystrokes_error();
std::string selection_error();
// Why undo sends nothing to a terminal in front, in the interface language.
std::string terminal_undo_error();

// Success means the keys were posted; the paste itself is not confirmed.
core::Status paste_text(const std::string& text);
// Puts the earlier clipboard text back after the pause a paste leaves it.
void restore_pasteboard_thread(std::string earlier);
core::Status send_undo();
core::Status send_backspaces(std::uint32_t count);
// The selected text; nothing when nothing is selected (or the application ignored Command-C,
// or the selection is only white space). In a terminal that pastes PRIMARY: PRIMARY's text,
// whoever selected it.
core::Result<std::optional<std::string>> read_selection();
core::Status set_clipboard_text(const std::string& text);
std::optional<std::string> focused_value(platform::ProcessId pid);

}  // namespace tavlo::app::paste::imp
