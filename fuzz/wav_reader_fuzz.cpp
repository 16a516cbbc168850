// The WAV reader on arbitrary file content: recordings and imported audio come from disk, where
// a file may be cut short or not be a WAV file at all. parse_wav must accept or refuse without a
// fault; what it accepts has whole frames of a supported sample format, integer samples within
// -1..1, and never more samples than the data chunk's bytes hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/wav_reader.h"
#include "fuzz/expect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavlo::audio::WavSampleKind;
  const auto wav = tavlo::audio::parse_wav({reinterpret_cast<const char*>(data), size});
  if (!wav) return 0;
  const auto& format = wav->format;
  TAVLO_FUZZ_EXPECT(format.channels > 0);
  TAVLO_FUZZ_EXPECT(wav->samples.size() % format.channels == 0);
  const int bits = format.bits_per_sample;
  if (format.sample_kind == WavSampleKind::Float) {
    TAVLO_FUZZ_EXPECT(bits == 32 || bits == 64);
  } else {
    TAVLO_FUZZ_EXPECT(bits == 8 || bits == 16 || bits == 24 || bits == 32);
    for (float s : wav->samples) TAVLO_FUZZ_EXPECT(s >= -1.0f && s <= 1.0f);
  }
  TAVLO_FUZZ_EXPECT(wav->samples.size() * static_cast<std::size_t>(bits / 8) <= size);
  return 0;
}
