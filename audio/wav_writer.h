// Writes WAV files as they are recorded: the extensible header first, with both sizes 0 until
// finalize fills them in, then one sample at a time through an 8 KiB buffer. The file is
// created with mode 0600, truncating whatever was at the path.
//
// A RIFF file cannot describe more than 4 GiB: at that limit the writer refuses further
// samples, says so once on standard error, and finalize still produces a valid file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "audio/wav_format.h"
#include "core/result.h"

namespace tavlo::audio {

class WavWriter {
 public:
  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // A writer dropped without finalize is finalized here; a failure is ignored.
  ~WavWriter();

  // Values outside -1..1 are clamped for integer files; float files keep them as given.
  core::Status write_sample(float value);
  // Flushes the buffer, writes the two sizes and closes the file. Later writes fail.
  core::Status finalize();

  const WavSpec& format() const;
  // Sample bytes accepted so far (in the file or still in the buffer).
  std::uint64_t data_bytes() const;

  struct Impl;

 private:
  explicit WavWriter(std::unique_ptr<Impl> impl);
  friend core::Result<WavWriter> open_wav_writer_limited(const std::filesystem::path&,
                                                         const WavSpec&, std::uint64_t);
  std::unique_ptr<Impl> impl_;
};

// Supported: 1 to 65535 channels at a non-zero rate; 32-bit float, or 8/16/24/32-bit integer.
// Errors carry the file system's message or say which parameter is unsupported.
core::Result<WavWriter> open_wav_writer(const std::filesystem::path& path, const WavSpec& format);

#ifdef TAVLO_TEST_HOOKS
// The same writer with a smaller data limit, so the size-limit path can be tested without
// writing gigabytes. A limit above the format's own is lowered to it.
core::Result<WavWriter> open_wav_writer_with_limit(const std::filesystem::path& path,
                                                   const WavSpec& format,
                                                   std::uint64_t max_data_bytes);
#endif

}  // namespace tavlo::audio
