/*
 * Each output sample is found by linear interpolation between the two input samples around its
 * position in the source.
 */
#include "audio/resample.h"

#include <cmath>
#include <cstddef>

namespace tavlo::audio {

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate) {
  if (sample_rate == 16000 || sample_rate == 0) return {samples.begin(), samples.end()};
  if (samples.empty()) return {};
  const std::size_t n = samples.size();
  const double ratio = 16000.0 / static_cast<double>(sample_rate);
  // For example, 44100 samples at 44100 Hz give a ratio of about 0.3628 and 16000 output samples.
  const auto m = static_cast<std::size_t>(std::round(static_cast<double>(n) * ratio));
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) / ratio;
    const double fk = std::floor(p);
    const auto k = static_cast<std::size_t>(fk);
    const float a = k < n ? samples[k] : 0.0f;
    // Past the last input sample, the last value is repeated instead of blending toward zero.
    const float b = k + 1 < n ? samples[k + 1] : a;
    const auto f = static_cast<float>(p - fk);
    out[i] = a + (b - a) * f;
  }
  return out;
}

}  // namespace tavlo::audio
