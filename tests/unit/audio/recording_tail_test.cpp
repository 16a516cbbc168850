/*
 * Tests the bounded tail of a recording. `RecordingTail` keeps the newest `capacity` samples,
 * counting what it drops and setting an overflow flag. `RecordingTailHandle` shares one tail
 * between its copies and tracks the absolute index of the first sample kept, which overflow and
 * `trim_confirmed` move forward but never back.
 */
#include "audio/recording_tail.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tavlo::audio {
namespace {

// Each value equals its absolute position, so a sample's value tells where it came from.
std::vector<float> ramp(std::size_t n, float from = 0) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Seven samples into a capacity of five drop the two oldest, 0 and 1.
TEST(RecordingTail, KeepsTheNewestSamplesWithinCapacity) {
  RecordingTail tail;
  tail.capacity = 5;
  tail.push(ramp(3));
  EXPECT_FALSE(tail.overflowed);
  tail.push(ramp(4, 3));
  EXPECT_EQ(std::vector<float>(tail.buffer.begin(), tail.buffer.end()),
            (std::vector<float>{2, 3, 4, 5, 6}));
  EXPECT_EQ(tail.dropped, 2u);
  EXPECT_TRUE(tail.overflowed);

  RecordingTail none;  // capacity 0 drops everything at once
  none.push(ramp(4));
  EXPECT_TRUE(none.buffer.empty());
  EXPECT_EQ(none.dropped, 4u);
  EXPECT_TRUE(none.overflowed);
}

TEST(RecordingTailHandle, TrimConfirmedKeepsSamplesBeforeTheConfirmedPosition) {
  auto h = RecordingTailHandle::new_standalone(16000, 200000);
  h.push(ramp(100000));
  struct Step {
    std::uint64_t confirmed, keep;
    std::uint64_t start;
    std::size_t size;
  };
  // Confirming 48000 while keeping 16000 moves the start to 32000, leaving 100000 − 32000 = 68000
  // samples; a smaller confirmed position never moves the start back, and a position past the end
  // stops it at 100000.
  const Step steps[] = {
      {48000, 16000, 32000, 68000},
      {20000, 16000, 32000, 68000},  // behind what is already gone
      {5000, 16000, 32000, 68000},   // keep larger than confirmed
      {500000, 0, 100000, 0},        // beyond the end: advances only by what was there
  };
  for (const auto& s : steps) {
    h.trim_confirmed(s.confirmed, s.keep);
    const auto snap = h.snapshot();
    EXPECT_EQ(snap.start, s.start) << s.confirmed;
    ASSERT_EQ(snap.samples.size(), s.size) << s.confirmed;
    if (!snap.samples.empty()) {
      EXPECT_EQ(snap.samples.front(), static_cast<float>(s.start));
    }
  }
  EXPECT_FALSE(h.overflowed());  // trimming is not a loss
  h.push(ramp(2, 7));
  // New samples follow on at absolute position 100000.
  EXPECT_EQ(h.snapshot().samples, (std::vector<float>{7, 8}));
  EXPECT_EQ(h.snapshot().start, 100000u);
}

// Sixteen samples into a capacity of ten move the start to 6, whichever copy pushed them.
TEST(RecordingTailHandle, OverflowMovesTheStartPastWhatReadersConfirmed) {
  auto h = RecordingTailHandle::new_standalone(8000, 10);
  auto copy = h;  // copies share one tail
  h.push(ramp(8));
  copy.push(ramp(8, 8));
  EXPECT_TRUE(h.overflowed());
  const auto snap = h.snapshot();
  EXPECT_EQ(snap.start, 6u);
  EXPECT_EQ(snap.samples, ramp(10, 6));
  EXPECT_EQ(snap.sample_rate, 8000u);
}

// A default handle has no tail: pushes and trims do nothing, and the snapshot is empty with a
// start and rate of 0.
TEST(RecordingTailHandle, AnEmptyHandleIgnoresEverything) {
  RecordingTailHandle h;
  h.push(ramp(3));
  h.trim_confirmed(2, 0);
  const auto snap = h.snapshot();
  EXPECT_TRUE(snap.samples.empty());
  EXPECT_EQ(snap.start, 0u);
  EXPECT_EQ(snap.sample_rate, 0u);
  EXPECT_FALSE(h.overflowed());
}

}  // namespace
}  // namespace tavlo::audio
