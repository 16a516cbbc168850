// The dictation controller's events to the two windows: the overlay's pill states, the
// typed-command window's armed flag, the cloud quick-entry toggle, the dictation-side status
// line and the recording-transcript notice. Every emitter sends one event to one window and
// ignores whether it arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/hotkey/controller.h"
#include "core/state/machine.h"
#include "platform/event_sink.h"

namespace tavlo::app::hotkey {

inline constexpr const char* kOverlayWindow = "kobu_bar";
inline constexpr const char* kMainWindow = "main";

namespace event {
inline constexpr const char* kPillState = "kobu://flowbar/state";
inline constexpr const char* kTypedArmed = "kobu://flowbar/typed-armed";
inline constexpr const char* kGlobalEscape = "kobu://flowbar/global_escape";
inline constexpr const char* kQuickEntryToggle = "kobu://flowbar/cloud_quick_entry_toggle";
inline constexpr const char* kStatus = "kobu://flowbar/status";
inline constexpr const char* kRecordingTranscriptReady = "kobu://hub/recording-transcript-ready";
inline constexpr const char* kTranscript = "kobu://transcript";
inline constexpr const char* kCloudAsk = "kobu://flowbar/cloud_ask";
inline constexpr const char* kSettingsChanged = "kobu://hub/settings-changed";
inline constexpr const char* kOverlaySettings = "kobu://flowbar/settings";
inline constexpr const char* kWaveform = "kobu://audio/waveform";
}  // namespace event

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
void emit_demo_pill_state(platform::EventSink& app, std::string_view name);

namespace imp {

// Logs "[kobu] pill -> {name}", sends {"state": name} to the overlay, then counts the pill;
// returns the new pill generation.
std::uint64_t emit_pill_state(platform::EventSink& app, std::string_view name);
std::uint64_t emit_pill_state(Controller& c, platform::EventSink& app, std::string_view name);

// These three use the stored application handle and send nothing before start-up stored it.
void emit_typed_armed(bool armed);
void emit_typed_armed(const Controller& c, bool armed);
void emit_quick_entry_toggle();
void emit_quick_entry_toggle(const Controller& c);
void emit_recording_transcript_ready(std::uint64_t recording_id);

// The dictation side's status line {"text", "ok"} (never sticky); true when it arrived.
bool emit_status(platform::EventSink& app, const std::string& text, bool ok);

}  // namespace imp
}  // namespace tavlo::app::hotkey
