/*
 * RecordingTail keeps a deque bounded by its capacity and counts what it drops from the front, so
 * each buffered sample keeps its absolute position in the recording. RecordingTailHandle wraps an
 * optional tail in a mutex shared by all copies, and every method locks it. This lets the audio
 * callback's push and a reader's snapshot or trim run on different threads.
 */
#include "audio/recording_tail.h"

#include <algorithm>

namespace tavlo::audio {

void RecordingTail::push(std::span<const float> samples) {
  buffer.insert(buffer.end(), samples.begin(), samples.end());
  // For example, with capacity 5 and 4 samples held, pushing 3 gives 7, so 2 are erased and
  // dropped rises by 2. A capacity of 0 keeps nothing.
  if (buffer.size() > capacity) {
    const std::size_t excess = buffer.size() - capacity;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped += excess;
    overflowed = true;
  }
}

RecordingTailHandle::RecordingTailHandle() : shared_(std::make_shared<Shared>()) {}

RecordingTailHandle RecordingTailHandle::new_standalone(std::uint32_t sample_rate,
                                                        std::size_t capacity) {
  RecordingTailHandle h;
  RecordingTail tail;
  tail.capacity = capacity;
  tail.sample_rate = sample_rate;
  h.shared_->tail = std::move(tail);
  return h;
}

void RecordingTailHandle::push(std::span<const float> samples) const {
  std::lock_guard lock(shared_->mu);
  if (shared_->tail) shared_->tail->push(samples);
}

TailSnapshot RecordingTailHandle::snapshot() const {
  std::lock_guard lock(shared_->mu);
  TailSnapshot s;
  if (shared_->tail) {
    s.samples.assign(shared_->tail->buffer.begin(), shared_->tail->buffer.end());
    // The snapshot start is dropped, the absolute position of buffer[0].
    s.start = shared_->tail->dropped;
    s.sample_rate = shared_->tail->sample_rate;
  }
  return s;
}

void RecordingTailHandle::trim_confirmed(std::uint64_t confirmed, std::uint64_t keep) const {
  std::lock_guard lock(shared_->mu);
  if (!shared_->tail) return;
  RecordingTail& t = *shared_->tail;
  // For example, confirmed 1000, keep 300 and dropped 500 give target 700, so 200 samples are
  // erased. A keep above confirmed clamps the target to 0, which trims nothing.
  const std::uint64_t target = keep > confirmed ? 0 : confirmed - keep;
  if (t.dropped >= target) return;
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(target - t.dropped, t.buffer.size()));
  t.buffer.erase(t.buffer.begin(), t.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  t.dropped += n;
}

bool RecordingTailHandle::overflowed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->tail && shared_->tail->overflowed;
}

void RecordingTailHandle::set(RecordingTail tail) const {
  std::lock_guard lock(shared_->mu);
  shared_->tail = std::move(tail);
}

}  // namespace tavlo::audio
