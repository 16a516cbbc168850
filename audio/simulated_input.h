// A simulated input device for tests and for machines without a microphone. It plays a tone,
// silence, given samples or a WAV file at a chosen rate, channel count and sample format, on a
// thread of its own as a device callback would, in real time or faster. It can lose its device
// on demand (or after a number of frames) and can claim to be a Bluetooth microphone.
//
// Text form, for TAVLO_AUDIO_INPUT="simulated:<key>=<value>,...":
//   tone=<Hz>  amplitude=<0..1>  silence  wav=<path>  loop=<0|1>
//   rate=<Hz>  channels=<n>  format=<F32|I16|...>  speed=<factor, 0 = as fast as possible>
//   buffer_ms=<ms>  frames=<n: input ends>  lose_after_frames=<n>  bluetooth=<0|1>  device=<0|1>
// Values cannot contain commas. A WAV file brings its own rate and channel count.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/input.h"
#include "core/result.h"

namespace tavlo::audio {

struct SimulatedInputOptions {
  enum class Signal { Silence, Tone, Samples };
  Signal signal = Signal::Silence;
  double tone_hz = 440.0;
  float amplitude = 0.5f;
  std::vector<float> samples;  // Signal::Samples: interleaved frames of `channels` values
  bool loop = false;           // Samples: start again at the end instead of going quiet

  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  SampleFormat sample_format = SampleFormat::F32;

  double speed = 1.0;                 // 1 = real time; 0 = as fast as the callback takes it
  std::uint32_t buffer_frames = 0;    // frames per callback; 0 = 10 ms worth
  std::optional<std::uint64_t> total_frames;       // each stream's input ends after this
  std::optional<std::uint64_t> lose_after_frames;  // each stream loses the device after this

  bool bluetooth = false;
  bool device_present = true;
  // Failures to simulate while opening, as the backend's own texts; empty means none.
  std::string config_error;
  std::string build_error;
  std::string start_error;
};

core::Result<SimulatedInputOptions> parse_simulated_options(std::string_view text);
// Plays a WAV file: its rate and channel count become the device's.
core::Result<SimulatedInputOptions> simulated_options_from_wav(const std::filesystem::path& path,
                                                               SimulatedInputOptions base = {});

class SimulatedInputHost : public InputHost {
 public:
  explicit SimulatedInputHost(SimulatedInputOptions options);
  ~SimulatedInputHost() override;

  std::unique_ptr<InputDevice> default_input_device() override;
  bool default_input_is_bluetooth() override;

  // Unplugs the device: every running stream reports the loss through its error callback and
  // delivers nothing more; the host has no default device from then on.
  void lose_device();

  // Frames delivered by all streams of this host so far.
  std::uint64_t frames_delivered() const;
  // Waits until at least `frames` frames were delivered; false when the time ran out first.
  bool wait_for_frames(std::uint64_t frames, std::chrono::milliseconds timeout) const;
  // Streams built and not yet destroyed.
  int open_streams() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavlo::audio
