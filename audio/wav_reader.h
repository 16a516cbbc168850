// Reads a whole WAV file into interleaved float samples: integer PCM (8 to 32 bits) and IEEE
// float (32 or 64 bits), plain or extensible header. A data size that claims more than the
// file holds (a recording cut short) reads what is there.
#pragma once

#include <filesystem>
#include <memory>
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

// The same file a chunk at a time, so a long recording is never all in memory: open reads
// the header, each read gives up to `count` further samples (interleaved) and fewer, down to
// none, at the end of the data.
class WavChunkReader {
 public:
  static core::Result<WavChunkReader> open(const std::filesystem::path& path);
  WavChunkReader(WavChunkReader&&) noexcept;
  WavChunkReader& operator=(WavChunkReader&&) noexcept;
  ~WavChunkReader();

  const WavSpec& format() const;
  std::vector<float> read(std::size_t count);

 private:
  struct Impl;
  explicit WavChunkReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
core::Result<WavData> parse_wav(std::string_view bytes);

}  // namespace tavlo::audio
