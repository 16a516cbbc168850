// Mono mixing and the six-bar loudness history that captures and recordings share.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavlo::audio {

inline constexpr std::size_t kBarCount = 6;
using Bars = std::array<float, kBarCount>;

// Gets the six bar levels (0 to 1, oldest first). Runs on the audio callback thread.
using BarsCallback = std::function<void(const Bars& bars)>;

// Appends one mean per whole frame of `count` interleaved values (a trailing partial frame is
// ignored) and returns the sum of the squared means. `channels` 0 counts as 1.
float append_mono(const float* interleaved, std::size_t count, std::uint16_t channels,
                  std::vector<float>& out);

// The loudness of one buffer: sqrt(sum_squares / frames) x 14, held to 0..1; 0 without frames.
float buffer_level(float sum_squares, std::size_t frames);

// The bar history of one capture: starts as six zeros and takes a new level at most once per
// 33 ms, measured from its creation.
class BarMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::nanoseconds kMinInterval{33'000'000};

  explicit BarMeter(Clock::time_point created = Clock::now()) : last_update_(created) {}

  // For a buffer of `frames` mono samples whose squares sum to `sum_squares`: the new bars, or
  // nothing while the last update is less than 33 ms old.
  std::optional<Bars> on_buffer(float sum_squares, std::size_t frames,
                                Clock::time_point now = Clock::now());

  const Bars& bars() const { return bars_; }

 private:
  Bars bars_{};  // oldest first
  Clock::time_point last_update_;
};

// Calls the bars callback, keeping its failures to itself: an exception must not reach the
// audio system's thread, and the capture goes on regardless.
void emit_bars(const BarsCallback& callback, const Bars& bars);

}  // namespace tavlo::audio
