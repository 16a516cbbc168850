// The live tail of a long-form recording: the most recent samples, bounded in number, with the
// position of the first one, so that a reader can transcribe while the recording runs and trim
// what it has confirmed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tavlo::audio {

struct RecordingTail {
  std::deque<float> buffer;      // mono, oldest first
  std::uint64_t dropped = 0;     // samples removed from the front so far: buffer[0]'s position
  std::size_t capacity = 0;      // the most samples buffer keeps
  std::uint32_t sample_rate = 0;
  bool overflowed = false;       // set by the first push that had to drop; never cleared

  // Appends, then drops the oldest samples beyond the capacity.
  void push(std::span<const float> samples);
};

struct TailSnapshot {
  std::vector<float> samples;  // oldest first
  std::uint64_t start = 0;     // position of samples[0] in the recording
  std::uint32_t sample_rate = 0;
};

// Shared, locked access to one optional tail; copies share it. Empty until a recording thread
// has opened its device; a standalone handle holds a tail from the start.
class RecordingTailHandle {
 public:
  RecordingTailHandle();
  static RecordingTailHandle new_standalone(std::uint32_t sample_rate, std::size_t capacity);

  // Each of these does nothing (or reports an empty tail) while the handle is empty.
  void push(std::span<const float> samples) const;
  TailSnapshot snapshot() const;
  // Trims the front up to `keep` samples before the confirmed position; never past the end and
  // never setting overflowed.
  void trim_confirmed(std::uint64_t confirmed, std::uint64_t keep) const;
  bool overflowed() const;

  // Puts a fresh tail in place (the recording thread does this once it knows the rate).
  void set(RecordingTail tail) const;

 private:
  struct Shared {
    std::mutex mu;
    std::optional<RecordingTail> tail;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tavlo::audio
