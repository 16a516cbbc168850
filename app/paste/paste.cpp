#include "app/paste/paste.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "core/text/unicode.h"
#include "platform/key_codes.h"

namespace tavlo::app::paste::imp {
namespace {

using namespace std::chrono_literals;
using platform::KeyCode;
using platform::KeyFlags;

constexpr const char* kNoPasteboard = "the clipboard is not available";
constexpr const char* kNoKeys = "synthetic keys are not available";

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

void restore_with(const PasteDesktop& d, const std::string& earlier) {
  pause_for(d, 1500ms);
  // Whatever the clipboard holds now is overwritten without a look; a failure is silent and
  // the earlier text is then lost from the clipboard.
  if (d.pasteboard) (void)d.pasteboard->write_text(earlier);
}

// Down, a pause, up: a shortcut with Command and nothing else held.
core::Status chord(const PasteDesktop& d, KeyCode key) {
  const KeyFlags flags = platform::flag::kCommand;
  if (auto s = d.keys->post_key(key, true, flags); !s) return s;
  pause_for(d, 15ms);
  return d.keys->post_key(key, false, flags);
}

// The refusal of an operation the desktop's missing Accessibility stops: `english` and
// `spanish` say what cannot be done, the rest is the same for every operation.
std::string accessibility_off(std::string_view english, std::string_view spanish) {
  if (hotkey::imp::is_spanish())
    return "La accesibilidad está desactivada — " + std::string(spanish) +
           " (el servidor X debe ofrecer las extensiones XTEST y XInput2; actívalas y reinicia Tavlo)";
  return "Accessibility is off — " + std::string(english) +
         " (the X server must offer the XTEST and XInput2 extensions; enable them, then restart Tavlo)";
}

}  // namespace

std::string paste_error() { return accessibility_off("cannot paste", "no se puede pegar"); }

std::string keystrokes_error() {
  return accessibility_off("cannot send keystrokes", "no se pueden enviar pulsaciones de teclas");
}

std::string selection_error() { return accessibility_off("cannot read the selection", "no se puede leer la selección"); }

PasteDesktop installed_desktop() {
  const auto& desktop = runtime::current().services().desktop;
  return {desktop.trust, desktop.pasteboard, desktop.key_synth, desktop.focused_value, desktop.paste_sleeper};
}

core::Status paste_text(const std::string& text) {
  const PasteDesktop d = installed_desktop();
  if (!trusted(d)) return core::Err(paste_error());
  if (!d.pasteboard) return core::Err(std::string(kNoPasteboard));
  if (!d.keys) return core::Err(std::string(kNoKeys));
  std::optional<std::string> earlier = current_text(*d.pasteboard);
  if (auto s = d.pasteboard->write_text(text); !s) return s;
  pause_for(d, 60ms);
  const core::Status posted = chord(d, platform::key::kV);
  // Even when a key could not be posted the user's text goes back, so the clipboard never
  // keeps ours by accident.
  if (earlier) {
    // Counted among the runtime's threads, so that a test waits for the clipboard to come
    // back instead of sleeping.
    runtime::spawn([d, earlier = std::move(*earlier)] { restore_with(d, earlier); });
  }
  return posted;
}

void restore_pasteboard_thread(std::string earlier) { restore_with(installed_desktop(), earlier); }

core::Status send_undo() {
  const PasteDesktop d = installed_desktop();
  if (!trusted(d)) return core::Err(keystrokes_error());
  if (!d.keys) return core::Err(std::string(kNoKeys));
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
  platform::Pasteboard& pb = *d.pasteboard;
  const std::optional<std::string> earlier = current_text(pb);
  auto before = pb.change_count();
  if (!before) return core::Err(before.error());

  if (auto s = chord(d, platform::key::kC); !s) return core::Err(s.error());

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
