/*
 * Tests the pieces that turn raw device buffers into samples and meter bars. `append_mono`
 * averages interleaved channels and returns the sum of squares it appended, `buffer_level` turns
 * that sum into a level between 0 and 1, `BarMeter` throttles level updates and keeps the six
 * newest, and `CaptureSink` ties them together for each buffer. Times are passed in explicitly, so
 * throttling is tested without sleeping.
 */
#include "audio/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/capture.h"

namespace tavlo::audio {
namespace {

using namespace std::chrono_literals;
using Clock = BarMeter::Clock;

// Five samples with two channels make two whole frames; the trailing half frame is dropped, and
// the returned sum is 2 × 0.3² over the appended samples only.
TEST(AppendMono, AveragesEachWholeFrame) {
  const std::vector<float> stereo = {0.2f, 0.4f, 0.2f, 0.4f, 0.2f};  // 2 frames and a half
  std::vector<float> out = {9.0f};  // existing samples stay in front
  const float sum = append_mono(stereo.data(), stereo.size(), 2, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_FLOAT_EQ(out[1], 0.3f);
  EXPECT_FLOAT_EQ(out[2], 0.3f);
  EXPECT_FLOAT_EQ(sum, 2 * 0.3f * 0.3f);
}

// (0.3 − 0.3 + 0.6) / 3 = 0.2, and (1 + 1 + 1) / 3 = 1.
TEST(AppendMono, ThreeChannelsAndTheZeroChannelConfiguration) {
  const std::vector<float> three = {0.3f, -0.3f, 0.6f, 1.0f, 1.0f, 1.0f};
  std::vector<float> out;
  append_mono(three.data(), three.size(), 3, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);

  out.clear();
  append_mono(three.data(), 3, 0, out);  // a device reporting 0 channels is mono
  EXPECT_EQ(out, (std::vector<float>{0.3f, -0.3f, 0.6f}));
}

// The cases imply a level of 14 × the RMS of sum_squares / frames: an RMS of 0.05 gives 0.7, and
// an RMS of 0.1 gives 1.4, clamped to 1.
TEST(BufferLevel, ScalesClampsAndTreatsOddInputAsSilence) {
  struct Case {
    const char* name;
    float sum_squares;
    std::size_t frames;
    float level;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"silence", 0.0f, 480, 0.0f},
      {"no whole frame", 0.0f, 0, 0.0f},
      {"0.05 amplitude", 480 * 0.0025f, 480, 0.7f},
      {"0.1 amplitude gives 1.4, clamped", 480 * 0.01f, 480, 1.0f},
      {"NaN input", nan, 480, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(buffer_level(c.sum_squares, c.frames), c.level, 1e-6) << c.name;
  }
}

// The meter counts its 33 ms throttle from the construction time, so an update after 10 ms is
// refused; four frames at RMS 0.05 then give 0.7.
TEST(BarMeter, FirstUpdateShiftsInOneLevelBehindFiveZeros) {
  const auto t0 = Clock::now();
  BarMeter meter(t0);
  EXPECT_FALSE(meter.on_buffer(1.0f, 1, t0 + 10ms));  // too soon after the start
  auto bars = meter.on_buffer(4 * 0.0025f, 4, t0 + 40ms);
  ASSERT_TRUE(bars);
  EXPECT_EQ(*bars, (Bars{0, 0, 0, 0, 0, 0.7f}));
}

TEST(BarMeter, UpdatesAtMostOnceEvery33Milliseconds) {
  const auto t0 = Clock::now();
  BarMeter meter(t0);
  auto t = t0 + 33ms;  // exactly 33 ms is no longer "less than"
  ASSERT_TRUE(meter.on_buffer(1.0f, 1, t));
  EXPECT_FALSE(meter.on_buffer(1.0f, 1, t + 10ms));
  EXPECT_FALSE(meter.on_buffer(1.0f, 1, t + 32ms + 999us));
  EXPECT_TRUE(meter.on_buffer(1.0f, 1, t + 33ms));
}

// An amplitude of i / 140 gives a level of 14 × i / 140 = i / 10; after eight updates only levels
// 3/10 to 8/10 remain.
TEST(BarMeter, KeepsTheSixNewestOldestFirst) {
  auto t = Clock::now();
  BarMeter meter(t);
  std::optional<Bars> bars;
  for (int i = 1; i <= 8; ++i) {
    t += 40ms;
    const float amplitude = i / 140.0f;  // level i/10
    bars = meter.on_buffer(amplitude * amplitude, 1, t);
  }
  ASSERT_TRUE(bars);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR((*bars)[i], (i + 3) / 10.0f, 1e-6) << i;
}

// At 0.1 the level clamps to 1. The second buffer, 10 ms after the first, is stored but reported
// to no one. The third, 45 ms after the first bars, holds one sample, no whole frame, so it adds
// no samples and reports level 0.
TEST(CaptureSink, AppendsEveryBufferButCallsBackThrottled) {
  auto buffer = std::make_shared<SampleBuffer>();
  std::vector<Bars> seen;
  const auto t0 = Clock::now();
  CaptureSink sink(buffer, 2, [&](const Bars& b) { seen.push_back(b); }, t0);
  const std::vector<float> loud(2 * 480, 0.1f);
  sink.on_buffer(loud.data(), loud.size(), t0 + 35ms);
  sink.on_buffer(loud.data(), loud.size(), t0 + 45ms);  // 10 ms later: samples only
  sink.on_buffer(loud.data(), 1, t0 + 80ms);            // no whole frame: level 0
  EXPECT_EQ(buffer->samples.size(), 960u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Bars{0, 0, 0, 0, 0, 1.0f}));
  EXPECT_EQ(seen[1], (Bars{0, 0, 0, 0, 1.0f, 0}));
}

// The throwing callback is called on both buffers, 40 ms apart, and both buffers are still stored.
TEST(CaptureSink, AFailingBarsCallbackDoesNotStopTheCapture) {
  auto buffer = std::make_shared<SampleBuffer>();
  const auto t0 = Clock::now();
  int calls = 0;
  CaptureSink sink(buffer, 1, [&](const Bars&) {
    ++calls;
    throw std::runtime_error("emit failed");
  }, t0);
  const std::vector<float> samples(480, 0.5f);
  sink.on_buffer(samples.data(), samples.size(), t0 + 40ms);
  sink.on_buffer(samples.data(), samples.size(), t0 + 80ms);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(buffer->samples.size(), 960u);
}

}  // namespace
}  // namespace tavlo::audio
