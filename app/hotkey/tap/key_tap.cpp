/*
 * Turns the key tap's raw events into the app's actions: push-to-talk edges for the state machine,
 * a Left Command double tap that toggles quick entry, and a Right Option tap that arms or closes a
 * typed-command window whose characters collect in a buffer. on_key_event dispatches by event
 * type; flags-changed events are routed by key code, and key-downs mark chords and feed the
 * buffer. All state lives in the Controller's atomics and locked fields. event_tap_thread waits
 * for Accessibility trust, then creates the tap with a weak-pointer callback and runs it.
 */
#include "app/hotkey/tap/key_tap.h"

#include <cstdio>
#include <string>

#include "app/base/debug_text.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/base/panic.h"
#include "app/runtime/pickers.h"
#include "core/json/json.h"
#include "core/text/unicode.h"

namespace tavlo::app::hotkey::imp {
namespace {

namespace sm = core::state::machine;
using platform::KeyEvent;
using platform::KeyEventType;

// How often event_tap_thread checks for trust before it creates the tap.
constexpr std::chrono::milliseconds kTrustPoll{500};
// Counted in code points via char_count, not bytes: the 201st character empties the buffer and
// disarms the window.
constexpr std::size_t kTypedBufferLimit = 200;
// A gap of exactly 350 ms between Left Command presses still counts as a double tap.
constexpr std::uint64_t kDoubleTapMs = 350;

constexpr platform::KeyCode kEscape = 53;
constexpr platform::KeyCode kDelete = 51;
constexpr platform::KeyCode kLeftCommand = 55;
constexpr platform::KeyCode kRightOption = 61;
constexpr std::uint64_t kLeftCommandBit = 0x8;
constexpr std::uint64_t kRightOptionBit = 0x40;

// Steps back over UTF-8 continuation bytes (10xxxxxx) so that a whole code point goes: "a€" (61 E2
// 82 AC) loses all three bytes of "€". If index 0 is a continuation byte, the whole string is
// erased.
void pop_last_char(std::string& s) {
  if (s.empty()) return;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// With no runner installed, the window is disarmed here instead of waiting for a runner that does
// not exist.
void run_typed_command(const std::shared_ptr<Controller>& c) {
  if (auto runner = c->typed_commands()) {
    runner->run_typed_command();
    return;
  }
  // Nothing can run the command: close the window so that it does not stay armed.
  log_line(*c, "[kobu] typed commands are not available — window closed");
  c->typed_armed = false;
  emit_typed_armed(*c, false);
  std::lock_guard lock(c->typed_buffer_mu);
  c->typed_buffer.clear();
}

// `with_right_option`: the key went down while Right Option was held, so it types that
// combination's character (AltGr's "@") or, under an Alt, nothing.
void typed_key(const std::shared_ptr<Controller>& c, platform::KeyCode code, bool with_right_option) {
  // Stamped before any check, so a key that is not collected still counts as the latest key.
  c->typed_last_key_ms = now_ms(*c);
  // Delete removes the last collected character instead of being translated; on an empty buffer it
  // changes nothing.
  if (code == kDelete) {
    std::string now;
    {
      std::lock_guard lock(c->typed_buffer_mu);
      pop_last_char(c->typed_buffer);
      now = c->typed_buffer;
    }
    log_line(*c, "[kobu] typed-command backspace (buffer now " + base::debug_quote(now) + ")");
    return;
  }
  const std::string untranslated =
      "[kobu] typed-command keycode " + std::to_string(code) + " didn't translate to a character";
  const auto* layout = c->keyboard_layout.get();
  // Without a captured layout, no key code can become a character.
  if (layout == nullptr || !*layout) {
    log_line(*c, untranslated);
    return;
  }
  const auto typed =
      with_right_option ? (*layout)->translate_with_right_option(code) : (*layout)->translate(code);
  if (with_right_option && typed && typed->empty()) {
    log_line(*c, "[kobu] typed-command keycode " + std::to_string(code) +
                     " with Right Option types nothing: a shortcut, not collected");
    return;
  }
  // Only the first UTF-16 unit is used, so a translation starting with a surrogate (a character
  // outside the basic plane) is dropped rather than appended as an invalid code point.
  if (!typed || typed->empty() || ((*typed)[0] >= 0xD800 && (*typed)[0] <= 0xDFFF)) {
    log_line(*c, untranslated);
    return;
  }
  bool overflow = false;
  std::string buffer;
  {
    std::lock_guard lock(c->typed_buffer_mu);
    core::text::append_utf8(c->typed_buffer, static_cast<char32_t>((*typed)[0]));
    // Overflow clears and disarms under the same lock as the append, so no other key lands in
    // between; the event and the log wait until the lock is released.
    if (core::text::char_count(c->typed_buffer) > kTypedBufferLimit) {
      overflow = true;
      c->typed_buffer.clear();
      c->typed_armed = false;
    } else {
      buffer = c->typed_buffer;
    }
  }
  if (overflow) {
    log_line(*c, "[kobu] typed-command buffer exceeded " + std::to_string(kTypedBufferLimit) +
                     " chars, disarming");
    emit_typed_armed(*c, false);
  } else {
    log_line(*c, "[kobu] typed-command buffer: " + base::debug_quote(buffer));
  }
}

void on_key_down(const std::shared_ptr<Controller>& c, platform::KeyCode code) {
  // Escape is also handled below like any other key, as a chord and as a typed key.
  if (code == kEscape) {
    if (runtime::escape_belongs_to_picker()) {
      log_line(*c, "[kobu] Escape ends one of our pickers; the overlay keeps what it shows");
    } else if (auto app = app_handle(*c)) {
      (void)app->emit(base::Window::Overlay, event::kGlobalEscape, core::json::Json());
    }
  }
  // A key typed with Right Option held (AltGr on most European layouts: "@", "[", "€") makes
  // that press a chord; in an open window the chord's own character is what the field got.
  const bool with_right_option = c->right_option_down.load();
  if (with_right_option) c->right_option_chorded = true;
  if (c->typed_armed.load()) typed_key(c, code, with_right_option);
  if (c->left_command_down.load()) c->left_command_chorded = true;
  // The exchange lets only the first key of a push-to-talk hold send a Modifier edge; the next
  // Down edge resets ptt_chorded.
  if (c->ptt_down.load() && !c->ptt_chorded.exchange(true)) {
    log_line(*c, "[kobu] PTT key used as a modifier");
    handle_key_event(c, sm::Key{sm::KeyEdge::Modifier, sm::KeySource::Hold, now_ms(*c)});
  }
}

void on_ptt_edge(const std::shared_ptr<Controller>& c, bool down) {
  // Repeated flags events with the same state, for example two downs in a row, are dropped.
  if (c->ptt_down.exchange(down) == down) return;  // the same state again: no edge
  const std::uint64_t now = now_ms(*c);
  if (down) {
    log_line(*c, "[kobu] PTT key DOWN");
    c->ptt_chorded = false;
    c->ptt_used = true;
    // The target app is stored before the Down edge reaches the state machine, so a session
    // started by that edge finds it.
    auto front = frontmost_bundle_id(*c);
    {
      std::lock_guard lock(c->target_app_mu);
      c->target_app = std::move(front);
    }
    handle_key_event(c, sm::Key{sm::KeyEdge::Down, sm::KeySource::Hold, now});
  } else {
    log_line(*c, "[kobu] PTT key UP");
    handle_key_event(c, sm::Key{sm::KeyEdge::Up, sm::KeySource::Hold, now});
  }
}

void on_left_command(const std::shared_ptr<Controller>& c, std::uint64_t flags) {
  const bool held = (flags & kLeftCommandBit) != 0;
  const bool was_held = c->left_command_down.exchange(held);
  // Only a press acts; a release just updates left_command_down.
  if (!held || was_held) return;
  const std::uint64_t now = now_ms(*c);
  // Reports whether a key went down during the previous hold, so Command+C followed quickly by a
  // Command press does not toggle.
  const bool chorded = c->left_command_chorded.exchange(false);
  const std::uint64_t previous = c->last_left_command_ms.exchange(now);
  // Presses at 1000 and 1200 give a gap of 200, which toggles; presses at 1000 and 1400 give 400,
  // which does not, and 1400 becomes the previous press. A clock that does not advance gives 0.
  const std::uint64_t gap = now > previous ? now - previous : 0;
  if (!chorded && gap <= kDoubleTapMs) {
    log_line(*c, "[kobu] Kobu Cloud quick entry toggled (double-tap Left Command)");
    emit_quick_entry_toggle(*c);
    // Zeroing makes a third quick press start a new pair instead of toggling again.
    c->last_left_command_ms = 0;
  }
}

void on_right_option(const std::shared_ptr<Controller>& c, std::uint64_t flags) {
  const bool down = (flags & kRightOptionBit) != 0;
  log_line(*c, std::string("[kobu] Right Option flags-changed: down=") + (down ? "true" : "false") +
                   " raw_flags=" + hex(flags));
  const bool was_down = c->right_option_down.exchange(down);
  // The same state again is not an edge.
  if (down == was_down) return;
  if (down) {
    c->right_option_chorded = false;
    return;
  }
  // Decided at the release: only then is it known whether another key went down with it.
  if (c->right_option_chorded.exchange(false)) {
    log_line(*c, "[kobu] Right Option used as a modifier, not a tap");
    return;
  }
  if (c->typed_armed.load()) {
    log_line(*c, "[kobu] typed-command window closed (second tap)");
    run_typed_command(c);
    return;
  }
  log_line(*c, "[kobu] typed-command window armed");
  {
    std::lock_guard lock(c->typed_buffer_mu);
    // The buffer is cleared before typed_armed is set, so the first collected key lands in an
    // empty buffer.
    c->typed_buffer.clear();
  }
  c->typed_last_key_ms = now_ms(*c);
  c->typed_armed = true;
  emit_typed_armed(*c, true);
}

void on_flags_changed(const std::shared_ptr<Controller>& c, const KeyEvent& event) {
  // kFnBinding is used when no binding has been stored.
  const PttBinding binding = c->ptt_binding.get_or_set(kFnBinding);
  // The push-to-talk test comes first, so a binding that shared the Left Command or Right Option
  // code would make that key act only as push-to-talk.
  if (event.key_code == binding.key_code) {
    on_ptt_edge(c, (event.flags & binding.mask) != 0);
  } else if (event.key_code == kLeftCommand) {
    on_left_command(c, event.flags);
  } else if (event.key_code == kRightOption) {
    on_right_option(c, event.flags);
  }
}

}  // namespace

KeyEvent on_key_event(const KeyEvent& event) { return on_key_event(controller(), event); }

// The event is always returned unchanged, so the tap passes every key on and swallows none.
KeyEvent on_key_event(const std::shared_ptr<Controller>& c, const KeyEvent& event) {
  switch (event.type) {
    case KeyEventType::TapDisabledByTimeout:
    case KeyEventType::TapDisabledByUserInput:
      // A tap disabled by a timeout or by user input is enabled again at once, or keys would stop
      // arriving.
      if (auto tap = c->services.desktop.key_tap) tap->enable();
      break;
    case KeyEventType::KeyDown: on_key_down(c, event.key_code); break;
    case KeyEventType::FlagsChanged: on_flags_changed(c, event); break;
    case KeyEventType::Other: break;
  }
  return event;
}

void event_tap_thread() { event_tap_thread(controller()); }

void event_tap_thread(const std::shared_ptr<Controller>& c) {
  const auto& trust = c->services.desktop.trust;
  // Polls through the sleeper until trust is granted or the controller is retired.
  while (!c->retired() && !(trust && trust->is_trusted())) {
    c->services.sleeper->sleep_for(kTrustPoll);
  }
  if (c->retired()) return;
  log_line(*c, "[kobu] Accessibility present — creating global Fn tap");
  const auto tap = c->services.desktop.key_tap;
  // The tap is one of the controller's services: a callback owning the controller would keep
  // the controller and the tap alive through each other. This thread holds the controller for
  // as long as the tap delivers events.
  const auto created =
      tap ? tap->create([weak = std::weak_ptr<Controller>(c)](const KeyEvent& event) {
              const auto c = weak.lock();
              if (!c) return;
              // A fault in the callback must not leave a tap that silently swallows keys.
              base::run_guarded(base::PanicScope::EndProcess, [&] { (void)on_key_event(c, event); });
            })
          : core::Status(core::Err("no key tap"));
  if (!created) {
    log_line(*c, "[kobu] the key tap could not be created despite Accessibility (" + created.error() +
                     ") — the push-to-talk key and typed commands work again after a restart of Tavlo.");
    return;
  }
  // run blocks for as long as the tap delivers events, which keeps c held by this thread.
  tap->enable();
  tap->run();
}

void spawn_event_tap_thread() {
  auto c = controller();
  // The spawned thread holds its own copy of the controller pointer.
  spawn_detached(c, [c] { event_tap_thread(c); });
}

std::optional<std::string> frontmost_bundle_id() { return frontmost_bundle_id(*controller()); }

std::optional<std::string> frontmost_bundle_id(const Controller& c) {
  return platform::foreign_frontmost_bundle_id(c.services.desktop.workspace.get());
}

}  // namespace tavlo::app::hotkey::imp
