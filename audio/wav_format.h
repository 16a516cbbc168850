// What a WAV file's samples look like: the parameters shared by the writer and the reader.
#pragma once

#include <cstdint>

namespace tavlo::audio {

enum class WavSampleKind { Float, Int };

struct WavSpec {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 32;
  WavSampleKind sample_kind = WavSampleKind::Float;
};

// The size fields of a RIFF file are 32-bit, so this many data bytes is all the extensible
// header (68 bytes) leaves room for; kept even so that a pad byte still fits.
inline constexpr std::uint64_t kWavHeaderBytes = 68;
inline constexpr std::uint64_t kWavMaxDataBytes = (0xFFFFFFFFull - (kWavHeaderBytes - 8)) & ~1ull;

}  // namespace tavlo::audio
