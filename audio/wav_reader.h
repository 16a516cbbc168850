// Reads a whole WAV file into interleaved float samples: integer PCM (8 to 32 bits) and IEEE
// float (32 or 64 bits), plain or extensible header. A data size that claims more than the
// file holds (a recording cut short) reads what is there.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "audio/wav_format.h"
#include "core/result.h"

namespace tavlo::audio {

struct WavData {
  WavSpec format;
  std::vector<float> samples;  // interleaved, format.channels per frame
};

core::Result<WavData> read_wav_file(const std::filesystem::path& path);
core::Result<WavData> parse_wav(std::string_view bytes);

}  // namespace tavlo::audio
