// Mends the two size fields of a WAV file whose writer never finalized it (the process ended
// while recording): the sizes are worked out from the file's length, whole frames only.
#pragma once

#include <cstdint>
#include <filesystem>

#include "audio/wav_format.h"
#include "core/result.h"

namespace tavlo::audio {

struct RepairedWav {
  WavSpec format;
  std::uint64_t data_bytes = 0;  // whole frames, as the mended header now says
  double duration_secs() const;
};

// Reads the header (a "fmt " chunk, then the "data" chunk as the last one), writes the RIFF and
// data sizes the file's length allows and syncs the file. An error when the file is no WAV
// file this reader understands; nothing is written then.
core::Result<RepairedWav> repair_wav_sizes(const std::filesystem::path& path);

}  // namespace tavlo::audio
