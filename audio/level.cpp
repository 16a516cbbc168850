#include "audio/level.h"

#include <algorithm>
#include <cmath>

namespace tavlo::audio {

float append_mono(const float* interleaved, std::size_t count, std::uint16_t channels,
                  std::vector<float>& out) {
  const std::size_t c = channels == 0 ? 1 : channels;
  const std::size_t frames = count / c;
  const float divisor = static_cast<float>(c);
  // Room for the whole buffer at once, growing geometrically: an exact reserve per buffer would
  // copy the entire capture on every callback.
  if (out.capacity() - out.size() < frames) out.reserve(std::max(out.size() + frames, 2 * out.capacity()));
  float sum_squares = 0.0f;
  const float* p = interleaved;
  for (std::size_t i = 0; i < frames; ++i, p += c) {
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += p[ch];
    const float m = sum / divisor;
    out.push_back(m);
    sum_squares += m * m;
  }
  return sum_squares;
}

float buffer_level(float sum_squares, std::size_t frames) {
  if (frames == 0) return 0.0f;
  const float level = std::sqrt(sum_squares / static_cast<float>(frames)) * 14.0f;
  // NaN (from NaN input) lands on 0 as well: bars are always numbers.
  if (!(level > 0.0f)) return 0.0f;
  return level > 1.0f ? 1.0f : level;
}

std::optional<Bars> BarMeter::on_buffer(float sum_squares, std::size_t frames,
                                        Clock::time_point now) {
  if (now - last_update_ < kMinInterval) return std::nullopt;
  last_update_ = now;
  std::rotate(bars_.begin(), bars_.begin() + 1, bars_.end());
  bars_.back() = buffer_level(sum_squares, frames);
  return bars_;
}

void emit_bars(const BarsCallback& callback, const Bars& bars) {
  if (!callback) return;
  try {
    callback(bars);
  } catch (...) {
  }
}

}  // namespace tavlo::audio
