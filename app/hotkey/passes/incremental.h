// Incremental transcription while a session records: each pass decodes the audio from one
// second before the confirmed point to the end, and text becomes confirmed once two passes in a
// row agree on it (never a pass's last segment, which the speaker may still be in). When more
// than 10 s lie unconfirmed, agreement is no longer waited for. The final pass then only has the
// tail to decode. A pass never changes what the user sees.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hotkey/session/incremental_state.h"
#include "asr/asr_engine.h"
#include "core/state/machine.h"

namespace tavlo::app::hotkey::imp {

inline constexpr std::uint64_t kWindowMargin = 16'000;       // 1 s at 16 kHz
inline constexpr std::uint64_t kLongTail = 160'000;          // 10 s
inline constexpr std::uint64_t kAgreementDistance = 16'000;  // starts closer than 1 s agree

// Body of the thread an IncrementalPass action starts.
void incremental_pass_thread(core::state::machine::SessionId session);

// Whether a pass is in progress somewhere in the process.
std::atomic<bool>& pass_running();

// Segment times (10 ms units, from the window start) as 16 kHz offsets from the capture start.
std::vector<SampleSpan> segments_to_sample_spans(const std::vector<asr::Segment>& segments,
                                                 std::uint64_t window_start);
// The spans that end strictly after `boundary`, in order.
std::vector<SampleSpan> keep_segments_after(const std::vector<SampleSpan>& spans,
                                            std::uint64_t boundary);
// Same text (white space runs collapsed, lower case) at a start less than 1 s away.
bool phrase_seen_before(const std::vector<SampleSpan>& previous, const SampleSpan& candidate);

// Steps 12 to 15 of a pass: confirms what this pass's candidates agree on with the state's
// previous ones (or, past the long-tail threshold, everything but the last) and keeps the
// candidates after the new boundary. `captured` is the 16 kHz length of the audio so far.
void merge_pass(IncrementalState& state, const std::vector<SampleSpan>& candidates,
                std::uint64_t captured, const std::function<void(const std::string&)>& log);

}  // namespace tavlo::app::hotkey::imp
