// Long-form recording: every sample goes to a WAV file as it arrives and the last 180 s stay in
// a live tail for transcription while the recording runs. freeze stops the audio; finalize
// completes the file and reports the recorded length.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/channel.h"
#include "audio/input.h"
#include "audio/level.h"
#include "audio/recording_tail.h"
#include "audio/wav_writer.h"
#include "core/result.h"

namespace tavlo::audio {

// Seconds of audio the live tail keeps.
inline constexpr float kTailSeconds = 180.0f;

struct RecordingResult {
  float duration_secs = 0.0f;  // frames delivered by the device / sample rate
};

class RecordingHandle {
 public:
  RecordingHandle(RecordingHandle&&) noexcept = default;
  RecordingHandle& operator=(RecordingHandle&&) noexcept;
  RecordingHandle(const RecordingHandle&) = delete;
  RecordingHandle& operator=(const RecordingHandle&) = delete;
  // Stops the recording, completes the file and discards the result.
  ~RecordingHandle();

  // Stops the audio and waits until no sample can reach the tail or the file any more. The
  // file may still be incomplete.
  void freeze();
  // Ends the recording; when it returns the WAV file is complete. Empty if the thread failed.
  std::optional<RecordingResult> finalize() &&;

  const RecordingTailHandle& tail() const { return tail_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  friend core::Result<RecordingHandle> start_recording(const std::filesystem::path&, BarsCallback,
                                                       std::shared_ptr<InputHost>);
  RecordingHandle(Sender<Unit> stop, Receiver<Unit> frozen, RecordingTailHandle tail,
                  JoinHandle<RecordingResult> thread, std::uint32_t sample_rate);
  void end();

  Sender<Unit> stop_;
  Receiver<Unit> frozen_;
  RecordingTailHandle tail_;
  JoinHandle<RecordingResult> thread_;
  std::uint32_t sample_rate_ = 0;
};

// Opens the default input device of `host` and starts recording into a new WAV file at `path`;
// blocks until the stream runs or opening failed. Errors as for capture, plus "failed to create
// {}: {}" and "recording thread exited before starting".
core::Result<RecordingHandle> start_recording(const std::filesystem::path& path,
                                              BarsCallback on_bars,
                                              std::shared_ptr<InputHost> host);

// The writer slot of a recording: the data callback writes through it until the recording
// thread takes the writer out to finalize it.
struct WriterSlot {
  std::mutex mu;
  std::optional<WavWriter> writer;
};

// The data callback of one recording: mixes to mono, writes the file, feeds the tail, counts
// frames and updates the bars. Exposed so that it can be measured and driven without a device.
class RecordingSink {
 public:
  RecordingSink(std::shared_ptr<WriterSlot> writer, RecordingTailHandle tail,
                std::shared_ptr<std::atomic<std::uint64_t>> frames, std::uint16_t channels,
                BarsCallback on_bars, BarMeter::Clock::time_point created = BarMeter::Clock::now());
  void operator()(const float* data, std::size_t count) { on_buffer(data, count, BarMeter::Clock::now()); }
  void on_buffer(const float* data, std::size_t count, BarMeter::Clock::time_point now);

 private:
  std::shared_ptr<WriterSlot> writer_;
  RecordingTailHandle tail_;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_;
  std::uint16_t channels_;
  BarsCallback on_bars_;
  BarMeter meter_;
  std::vector<float> mono_;  // reused so the audio thread rarely allocates
};

}  // namespace tavlo::audio
