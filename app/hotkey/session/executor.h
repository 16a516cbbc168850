// The action executor: the single entry through which key edges, ticks and the end of a
// finalisation reach the dictation state machine, and the carrying out of the actions it
// returns. Every slow step (opening the microphone, finalising, incremental passes, the return
// of the pill to idle) runs on a short-lived thread of its own; the caller only ever waits for
// the stop of a discarded capture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/hotkey/session/controller.h"
#include "audio/capture.h"
#include "core/state/machine.h"

namespace tavlo::app::hotkey::imp {

using core::state::machine::Action;
using core::state::machine::Event;

// Steps the machine with `event` under its lock, then runs the returned actions in order on
// this thread, except that a finaliser thread is started after the step's other actions.
// Dropped while start-up has not created the machine or stored the handle.
void handle_key_event(const Event& event);
void handle_key_event(const std::shared_ptr<Controller>& c, const Event& event);

void apply_action(const std::shared_ptr<Controller>& c, const std::shared_ptr<base::EventSink>& app,
                  const Action& action);

// Opens the microphone for `session` (body of the opener thread).
void open_microphone_thread(const std::shared_ptr<Controller>& c,
                            std::shared_ptr<base::EventSink> app, SessionId session,
                            bool hands_free, std::uint64_t gen, std::uint64_t request_ms);

// Sleeps 1.5 s, then shows "idle" unless another pill was shown since `generation`.
void idle_pill_after_done(const std::shared_ptr<Controller>& c,
                          std::shared_ptr<base::EventSink> app, std::uint64_t generation);

// One round of the tick thread: the Tick event, then the close of an abandoned typed-command
// window (more than 15,000 ms without a key).
void tick_once(const std::shared_ptr<Controller>& c);
// Every 100 ms, tick_once; ends when its Controller is retired.
void tick_thread(const std::shared_ptr<Controller>& c);
// Starts the tick thread of the current Controller (start-up, once).
void spawn_tick_thread();

// For finalisation: waits for the session's opener, if one is still registered, so that a
// capture being opened is not missed; then takes the session's capture, if any.
void join_opener(Controller& c, SessionId session);
std::optional<audio::CaptureHandle> take_capture(Controller& c, SessionId session);
// Takes the incremental state (the slot becomes empty).
std::optional<IncrementalState> take_incremental_state(Controller& c);

}  // namespace tavlo::app::hotkey::imp
