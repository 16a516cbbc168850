// The speech recogniser as the rest of the application sees it: 16 kHz mono samples in,
// text or segments out. No engine headers here, so the controller and its fakes can use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace tavlo::asr {

// One decoded piece of speech; times in units of 10 ms from the start of the decoded audio.
struct Segment {
  std::string text;  // exactly as the engine produced it (a new word starts with a space)
  int64_t t0 = 0;
  int64_t t1 = 0;

  bool operator==(const Segment&) const = default;
};

// Set by another thread to cancel a background pass; the engine only reads it.
using AbortFlag = std::shared_ptr<std::atomic<bool>>;

class AsrEngine {
 public:
  virtual ~AsrEngine() = default;

  // Plain transcription in Spanish or English, passed through the hallucination filter.
  virtual core::Result<std::string> transcribe(std::span<const float> samples, bool spanish) = 0;
  // Runs one short decode so that the first real pass does not pay the start-up cost.
  virtual core::Status warmup() = 0;

  // The final pass of a dictation or recording: `prompt` is the text already confirmed; only
  // segments ending after `cutoff` (10 ms units) are added to it, then the whole is filtered.
  virtual core::Result<std::string> transcribe_final(std::span<const float> samples, bool spanish,
                                                     const std::string& prompt,
                                                     int64_t cutoff) = 0;
  // A background pass while audio is still arriving: nothing for less than half a second of
  // audio, for an empty result, or when `abort` was set by the time the decode ended.
  virtual core::Result<std::optional<std::vector<Segment>>> transcribe_incremental_abortable(
      std::span<const float> samples, bool spanish, const std::string& prompt,
      const AbortFlag& abort) = 0;
};

}  // namespace tavlo::asr
