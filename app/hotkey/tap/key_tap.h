// The global key tap: from every key-down and modifier change of the session it derives the
// push-to-talk edges (fed to the state machine), Escape (forwarded to the overlay), the double
// tap of Left Command (the cloud quick entry) and the two taps of Right Option around a typed
// command, with the characters typed in between. A press of push-to-talk or Right Option during
// which another key went down was the key used as a modifier: the push-to-talk press is
// reported to the state machine as such, and Right Option's neither arms nor closes the window.
// It only listens: every key still reaches the application in front.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/hotkey/session/controller.h"
#include "platform/key_tap.h"

namespace tavlo::app::hotkey::imp {

// Body of the tap thread: waits for trust (polling every 0.5 s), creates the tap and runs it.
// Returns only when the tap cannot be created (or, in tests, when it is closed).
void event_tap_thread();
void event_tap_thread(const std::shared_ptr<Controller>& c);
// Starts the tap thread of the current Controller (start-up, once).
void spawn_event_tap_thread();

// The tap callback; gives back the event it was given.
platform::KeyEvent on_key_event(const platform::KeyEvent& event);
platform::KeyEvent on_key_event(const std::shared_ptr<Controller>& c,
                                const platform::KeyEvent& event);

// The bundle identifier of the application in front; none when there is none, it has none, or
// it is this application.
std::optional<std::string> frontmost_bundle_id();
std::optional<std::string> frontmost_bundle_id(const Controller& c);


}  // namespace tavlo::app::hotkey::imp
