// Linear-interpolation resampling of mono audio to the 16 kHz that speech recognition takes.
// No low-pass filter runs first: speed matters more here than aliasing above 8 kHz.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavlo::audio {

// Rates 16000 and 0 give the input back unchanged.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace tavlo::audio
