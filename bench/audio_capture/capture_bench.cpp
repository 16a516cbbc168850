// What one 10 ms buffer costs on the audio thread: the dictation capture's data callback and the
// long-form recording's (which also writes the WAV file and feeds the live tail).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/recording.h"

namespace {

using namespace tavlo::audio;

// Builds one 10 ms buffer of rate / 100 frames, giving every channel of a frame the same
// 0.3-amplitude 440 Hz sample; at 44100 Hz stereo that is 441 frames, or 882 floats.
std::vector<float> interleaved_tone(std::uint32_t rate, std::uint16_t channels) {
  const std::uint32_t frames = rate / 100;  // 10 ms
  std::vector<float> v(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // Frame-major interleaving: in stereo, frame 2 channel 1 lands at index 2 * 2 + 1 = 5.
      v[i * channels + c] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / rate);
    }
  }
  return v;
}

void BM_CaptureCallback(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto channels = static_cast<std::uint16_t>(state.range(1));
  const auto buffer = interleaved_tone(rate, channels);
  auto samples = std::make_shared<SampleBuffer>();
  int bar_updates = 0;
  // The bars callback only counts how often the sink reports levels, so the figure stays the
  // sink's own work.
  CaptureSink sink(samples, channels, [&](const Bars&) { ++bar_updates; });
  for (auto _ : state) {
    // Each iteration hands the sink exactly one 10 ms buffer, so the items processed below equal
    // the iterations.
    sink(buffer.data(), buffer.size());
    // A dictation lasts a minute at most; start over so memory stays bounded, as it would.
    if (samples->samples.size() > rate * 60u) samples->samples.clear();
  }
  state.SetItemsProcessed(state.iterations());
  // Total bar reports over the whole run, not per iteration.
  state.counters["bar_updates"] = bar_updates;
}
BENCHMARK(BM_CaptureCallback)->Args({48000, 1})->Args({48000, 2})->Args({44100, 2})->Args({16000, 1});

void BM_RecordingCallback(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto channels = static_cast<std::uint16_t>(state.range(1));
  const auto buffer = interleaved_tone(rate, channels);
  const auto path = std::filesystem::temp_directory_path() /
                    ("tavlo-bench-recording-" + std::to_string(::getpid()) + ".wav");
  auto slot = std::make_shared<WriterSlot>();
  // The file is mono 32-bit float at the buffer's rate, while the sink is told the buffer's own
  // channel count.
  auto opened = open_wav_writer(path, WavSpec{1, rate, 32, WavSampleKind::Float});
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  // The sink reaches the writer only through this shared slot.
  slot->writer.emplace(std::move(opened).value());
  // The tail holds rate * kTailSeconds samples.
  auto tail = RecordingTailHandle::new_standalone(rate, static_cast<std::size_t>(rate * kTailSeconds));
  auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  RecordingSink sink(slot, tail, frames, channels, nullptr);
  for (auto _ : state) sink(buffer.data(), buffer.size());
  state.SetItemsProcessed(state.iterations());
  // Dropping the writer without finalize lets its destructor finalize the file before the file is
  // removed.
  slot->writer.reset();
  // The process id in the name keeps parallel runs from sharing one file.
  std::filesystem::remove(path);
}
BENCHMARK(BM_RecordingCallback)->Args({48000, 2})->Args({44100, 1});

}  // namespace
