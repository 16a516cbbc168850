#include "app/paste/paste.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/key_codes.h"

namespace tavlo::app::paste::imp {
namespace {

using namespace std::chrono_literals;
using platform::KeyCode;
using platform::KeyFlags;

constexpr const char* kNoPasteboard = "the clipboard is not available";
constexpr const char* kNoKeys = "synthetic keys are not available";
constexpr const char* kNoPrimary = "the primary selection is not available";

// How the application in front pastes and copies.
enum class Keys {
  Standard,       // Command-V, Command-C
  ShiftCommand,   // Command-Shift-V, Command-Shift-C: the clipboard
  ShiftInsert,    // Shift-Insert pastes PRIMARY; no copy key, a selection is PRIMARY already
};

// Terminals by window class, instance or class part, compared without case. A terminal not
// listed gets Command-V, which its program reads as a control character.
struct Terminal {
  std::string_view window_class;
  Keys keys;
};
constexpr Terminal kTerminals[] = {
    // Their default keys for the clipboard.
    {"gnome-terminal-server", Keys::ShiftCommand},
    {"gnome-terminal", Keys::ShiftCommand},
    {"konsole", Keys::ShiftCommand},
    {"kitty", Keys::ShiftCommand},
    {"alacritty", Keys::ShiftCommand},
    {"lxterminal", Keys::ShiftCommand},
    {"xfce4-terminal", Keys::ShiftCommand},
    {"mate-terminal", Keys::ShiftCommand},
    {"tilix", Keys::ShiftCommand},
    {"terminator", Keys::ShiftCommand},
    {"terminology", Keys::ShiftCommand},
    {"qterminal", Keys::ShiftCommand},
    {"sakura", Keys::ShiftCommand},
    {"guake", Keys::ShiftCommand},
    {"tilda", Keys::ShiftCommand},
    {"org.wezfurlong.wezterm", Keys::ShiftCommand},
    {"st", Keys::ShiftCommand},
    {"st-256color", Keys::ShiftCommand},
    // No default key for the clipboard.
    {"xterm", Keys::ShiftInsert},
    {"uxterm", Keys::ShiftInsert},
    {"urxvt", Keys::ShiftInsert},
    {"rxvt", Keys::ShiftInsert},
    {"rxvt-unicode", Keys::ShiftInsert},
};

Keys keys_of(const std::optional<std::string>& part) {
  if (!part) return Keys::Standard;
  for (const Terminal& t : kTerminals)
    if (core::text::eq_ignore_ascii_case(*part, t.window_class)) return t.keys;
  return Keys::Standard;
}

bool trusted(const PasteDesktop& d) { return d.trust && d.trust->is_trusted(); }

void pause_for(const PasteDesktop& d, std::chrono::nanoseconds duration) {
  if (d.sleeper)
    d.sleeper->sleep_for(duration);
  else
    platform::system_sleeper()->sleep_for(duration);
}

// The current plain text; none when there is none or it cannot be read.
std::optional<std::string> current_text(platform::Pasteboard& pb) {
  auto text = pb.read_text();
  if (!text) return std::nullopt;
  return *text;
}

Keys front_keys(const PasteDesktop& d) {
  if (!d.workspace) return Keys::Standard;
  const auto front = d.workspace->frontmost_app();
  if (!front) return Keys::Standard;
  if (const Keys by_instance = keys_of(front->instance); by_instance != Keys::Standard) return by_instance;
  return keys_of(front->bundle_id);
}

void restore_with(const PasteDesktop& d, const std::optional<std::string>& earlier,
                  const std::optional<std::string>& earlier_primary) {
  pause_for(d, 1500ms);
  // Whatever the clipboard holds now is overwritten without a look; a failure is silent and
  // the earlier text is then lost from the clipboard. PRIMARY likewise.
  if (earlier && d.pasteboard) (void)d.pasteboard->write_text(*earlier);
  if (earlier_primary && d.primary) (void)d.primary->write_text(*earlier_primary);
}

// Down, a pause, up: a shortcut with these modifiers and nothing else held.
core::Status chord(const PasteDesktop& d, KeyCode key, KeyFlags flags = platform::flag::kCommand) {
  if (auto s = d.keys->post_key(key, true, flags); !s) return s;
  pause_for(d, 15ms);
  return d.keys->post_key(key, false, flags);
}

core::Status paste_chord(const PasteDesktop& d, Keys keys) {
  using namespace platform::flag;
  switch (keys) {
    case Keys::ShiftCommand: return chord(d, platform::key::kV, kCommand | kShift);
    case Keys::ShiftInsert: return chord(d, platform::key::kHelp, kShift);
    case Keys::Standard: break;
  }
  return chord(d, platform::key::kV);
}

// The refusal of an operation the desktop's missing Accessibility stops: `english` and
// `spanish` say what cannot be done, the rest is the same for every operation.
std::string accessibility_off(std::string_view english, std::string_view spanish) {
  if (hotkey::imp::is_spanish())
    return "La accesibilidad está desactivada — " + std::string(spanish) +
           " (el servidor X debe ofrecer las extensiones XTEST y RECORD; actívalas y reinicia Tavlo)";
  return "Accessibility is off — " + std::string(english) +
         " (the X server must offer the XTEST and RECORD extensions; enable them, then restart Tavlo)";
}

}  // namespace

std::string paste_error() { return accessibility_off("cannot paste", "no se puede pegar"); }

std::string keystrokes_error() {
  return accessibility_off("cannot send keystrokes", "no se pueden enviar pulsaciones de teclas");
}

std::string terminal_undo_error() {
  if (hotkey::imp::is_spanish())
    return "Un terminal no tiene tecla para deshacer: Control+Z suspendería su programa";
  return "A terminal has no undo key: Control+Z would suspend its program";
}

std::string selection_error() { return accessibility_off("cannot read the selection", "no se puede leer la selección"); }

PasteDesktop installed_desktop() {
  const auto& desktop = runtime::current().services().desktop;
  return {desktop.trust,         desktop.pasteboard, desktop.key_synth,        desktop.focused_value,
          desktop.paste_sleeper, desktop.workspace,  desktop.primary_selection};
}

core::Status paste_text(const std::string& text) {
  const PasteDesktop d = installed_desktop();
  if (!trusted(d)) return core::Err(paste_error());
  if (!d.pasteboard) return core::Err(std::string(kNoPasteboard));
  if (!d.keys) return core::Err(std::string(kNoKeys));
  const Keys keys = front_keys(d);
  const bool primary = keys == Keys::ShiftInsert;
  if (primary && !d.primary) return core::Err(std::string(kNoPrimary));
  std::optional<std::string> earlier = current_text(*d.pasteboard);
  std::optional<std::string> earlier_primary = primary ? current_text(*d.primary) : std::nullopt;
  if (auto s = d.pasteboard->write_text(text); !s) return s;
  core::Status posted = primary ? d.primary->write_text(text) : core::Status{};
  // PRIMARY goes back only when it was ours to change.
  if (!posted) earlier_primary.reset();
  if (posted) {
    pause_for(d, 60ms);
    posted = paste_chord(d, keys);
  }
  // Even when a key could not be posted the user's text goes back, so the clipboard never
  // keeps ours by accident.
  if (earlier || earlier_primary) {
    // Counted among the runtime's threads, so that a test waits for the clipboard to come
    // back instead of sleeping.
    runtime::spawn([d, earlier = std::move(earlier), earlier_primary = std::move(earlier_primary)] {
      restore_with(d, earlier, earlier_primary);
    });
  }
  return posted;
}

void restore_pasteboard_thread(std::string earlier) {
  restore_with(installed_desktop(), std::move(earlier), std::nullopt);
}

core::Status send_undo() {
  const PasteDesktop d = installed_desktop();
  if (!trusted(d)) return core::Err(keystrokes_error());
  if (!d.keys) return core::Err(std::string(kNoKeys));
  // A terminal has no undo key of its own, and Command-Z would suspend the program it runs.
  if (front_keys(d) != Keys::Standard) return core::Err(terminal_undo_error());
  return chord(d, platform::key::kZ);
}

core::Status send_backspaces(std::uint32_t count) {
  const PasteDesktop d = installed_desktop();
  if (!trusted(d)) return core::Err(keystrokes_error());
  if (count > 0 && !d.keys) return core::Err(std::string(kNoKeys));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto s = d.keys->post_key(platform::key::kDelete, true, 0); !s) return s;
    if (auto s = d.keys->post_key(platform::key::kDelete, false, 0); !s) return s;
    pause_for(d, 8ms);
  }
  return {};
}

core::Result<std::optional<std::string>> read_selection() {
  const PasteDesktop d = installed_desktop();
  if (!trusted(d)) return core::Err(selection_error());
  if (!d.pasteboard) return core::Err(std::string(kNoPasteboard));
  if (!d.keys) return core::Err(std::string(kNoKeys));
  const Keys keys = front_keys(d);
  if (keys == Keys::ShiftInsert) {
    // Such a terminal has no copy key, and Command-C would interrupt its program.
    if (!d.primary) return core::Err(std::string(kNoPrimary));
    auto text = d.primary->read_text();
    if (!text) return core::Err(text.error());
    std::optional<std::string> selected = std::move(*text);
    if (selected && core::text::trim(*selected).empty()) selected.reset();
    return selected;
  }
  platform::Pasteboard& pb = *d.pasteboard;
  const std::optional<std::string> earlier = current_text(pb);
  auto before = pb.change_count();
  if (!before) return core::Err(before.error());

  const KeyFlags copy = keys == Keys::ShiftCommand ? platform::flag::kCommand | platform::flag::kShift
                                                   : platform::flag::kCommand;
  if (auto s = chord(d, platform::key::kC, copy); !s) return core::Err(s.error());

  std::optional<std::string> selected;
  for (int poll = 0; poll < 20; ++poll) {
    pause_for(d, 25ms);
    auto now = pb.change_count();
    if (now && *now != *before) {
      selected = current_text(pb);
      break;
    }
  }
  if (earlier) (void)pb.write_text(*earlier);
  if (selected && core::text::trim(*selected).empty()) selected.reset();
  return selected;
}

core::Status set_clipboard_text(const std::string& text) {
  const PasteDesktop d = installed_desktop();
  if (!d.pasteboard) return core::Err(std::string(kNoPasteboard));
  return d.pasteboard->write_text(text);
}

std::optional<std::string> focused_value(platform::ProcessId pid) {
  const PasteDesktop d = installed_desktop();
  if (!d.focused) return std::nullopt;
  return d.focused->focused_value(pid);
}

}  // namespace tavlo::app::paste::imp
