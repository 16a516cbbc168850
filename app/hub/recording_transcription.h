// The transcription that accompanies a recording started while it was switched on: a worker
// that every 20 s decodes what is not final yet and keeps what two passes agree on, and after
// the stop a final pass whose text becomes the recording's transcript. Positions are absolute
// sample indices at the device's rate, counted from the recording's first sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asr/asr_engine.h"
#include "audio/recording_tail.h"

namespace tavlo::app::recordings {

inline constexpr std::uint64_t kLivePassSecs = 20;

struct TimedSegment {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const TimedSegment&) const = default;
};

struct LiveTranscript {
  std::string text;                      // final so far, segments appended as decoded
  std::vector<TimedSegment> candidates;  // the latest pass after the confirmed point
  std::uint64_t confirmed = 0;
};

struct LiveJob {
  LiveJob(audio::RecordingTailHandle tail, std::uint32_t sample_rate) : tail(std::move(tail)), sample_rate(sample_rate) {}
  audio::RecordingTailHandle tail;
  std::mutex mu;  // guards state
  LiveTranscript state;
  std::uint32_t sample_rate = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> busy{false};
};

struct DecodeContext {
  std::shared_ptr<asr::AsrEngine> engine;
  std::mutex* decode_lock = nullptr;
  bool spanish = false;
};
// From the hooks; engine or lock null when not available.
DecodeContext decode_context();

// One incremental pass over `samples` (starting at position `base`): decodes from one second
// before the confirmed point, confirms what agrees with the previous pass (or, past ten
// unconfirmed seconds, everything but the last segment) and keeps the rest as candidates.
// Without `blocking` it gives up when the decode lock is held.
void transcribe_increment(const DecodeContext& ctx, LiveJob& job, std::span<const float> samples,
                          std::uint32_t sample_rate, std::uint64_t base, bool blocking);
// The confirmed text followed by the rest of `snapshot` after the confirmed point; none when
// the engine fails.
std::optional<std::string> final_transcript(const DecodeContext& ctx, LiveJob& job, const audio::TailSnapshot& snapshot);

// Creates the job and starts its worker.
std::shared_ptr<LiveJob> spawn_periodic_worker(audio::RecordingTailHandle tail, std::uint32_t sample_rate);

struct PostStopJob {
  std::string file_name;
  std::shared_ptr<LiveJob> job;
  audio::RecordingTailHandle tail;
  std::uint64_t id = 0;
  bool overflowed = false;
};
void post_stop_transcription(PostStopJob job);
void spawn_post_stop_transcription(PostStopJob job);

}  // namespace tavlo::app::recordings
