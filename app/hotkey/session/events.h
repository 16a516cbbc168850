// The dictation controller's events to the two windows: the overlay's pill states, the
// typed-command window's armed flag, the cloud quick-entry toggle, the dictation-side status
// line and the recording-transcript notice. Every emitter sends one event to one window and
// ignores whether it arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/session/controller.h"
#include "core/state/machine.h"
#include "app/base/event_sink.h"
#include "app/base/events.h"

namespace tavlo::app::hotkey {

namespace pill {
inline constexpr const char* kIdle = "idle";
inline constexpr const char* kRecording = "recording";
inline constexpr const char* kLocked = "locked";
inline constexpr const char* kTranscribing = "transcribing";
inline constexpr const char* kDone = "done";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kError = "error";
}  // namespace pill

// The pill a SetPill action shows; none for the two listening states, which the opener shows
// once the microphone is open.
std::optional<std::string_view> pill_for(core::state::machine::PillState state);

// The tray's demonstration pills: the same event, without the log line and without counting as
// a pill shown (a pending return to idle is not cancelled).
void emit_demo_pill_state(base::EventSink& app, std::string_view name);

namespace imp {

// Logs "[kobu] pill -> {name}", sends {"state": name} to the overlay, then counts the pill;
// returns the new pill generation.
std::uint64_t emit_pill_state(base::EventSink& app, std::string_view name);
std::uint64_t emit_pill_state(Controller& c, base::EventSink& app, std::string_view name);

// These three use the stored application handle and send nothing before start-up stored it.
void emit_typed_armed(bool armed);
void emit_typed_armed(const Controller& c, bool armed);
void emit_quick_entry_toggle();
void emit_quick_entry_toggle(const Controller& c);
void emit_recording_transcript_ready(std::uint64_t recording_id);

// The dictation side's status line {"text", "ok"} (never sticky); true when it arrived.
bool emit_status(base::EventSink& app, const std::string& text, bool ok);

}  // namespace imp
}  // namespace tavlo::app::hotkey
