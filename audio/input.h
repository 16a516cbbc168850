// The audio input backend: a host that knows the default input device, a device that reports
// its default configuration and builds input streams, and a stream that delivers interleaved
// 32-bit float frames to a data callback on its own thread. PulseAudio is the real backend; the
// simulated one stands in for tests and machines without a microphone.
//
// Whoever opens the microphone is handed a host (the application's runtime owns one); the
// environment's choice, TAVLO_AUDIO_INPUT, is built by host_from_environment. The choosing is
// defined in input_factory.cpp, the one file that knows the backends, since they are built on
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavlo::audio {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8" ... "U64", "F32", "F64".
std::string_view sample_format_name(SampleFormat format);
std::optional<SampleFormat> parse_sample_format(std::string_view name);

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// Receives `count` interleaved samples; a trailing partial frame may occur.
using DataCallback = std::function<void(const float* data, std::size_t count)>;
// Receives the text of a stream error (device gone and the like); the stream stays open.
using ErrorCallback = std::function<void(const std::string& message)>;

class InputStream {
 public:
  // Stops the stream: once the destructor returns, no callback runs any more.
  virtual ~InputStream() = default;
  virtual core::Status start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::string name() const = 0;
  virtual core::Result<InputConfig> default_input_config() = 0;
  // Only 32-bit float configurations can be streamed.
  virtual core::Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                        DataCallback on_data,
                                                                        ErrorCallback on_error) = 0;
};

class InputHost {
 public:
  virtual ~InputHost() = default;
  // Null when the host has no default input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // Whether there is a default input device, asked without opening it and without reporting
  // anything: the hub polls this.
  virtual bool has_default_input() { return default_input_device() != nullptr; }
  // Whether the default input device is a Bluetooth microphone; any failure reads as false.
  virtual bool default_input_is_bluetooth() = 0;
};

// The device every capture and recording opens: the host's default input; null when none.
inline std::unique_ptr<InputDevice> preferred_input_device(InputHost& host) { return host.default_input_device(); }

// Whether the default input device is a Bluetooth microphone; never fails (false instead).
inline bool is_bluetooth_mic_active(InputHost& host) { return host.default_input_is_bluetooth(); }

// The environment variable that chooses the process's input backend.
inline constexpr const char* kInputEnvVar = "TAVLO_AUDIO_INPUT";

// Builds a host from a choice: "" or "pulse" for PulseAudio; "simulated" or
// "simulated:<key>=<value>,..." for the simulated input (keys in simulated_input.h).
core::Result<std::shared_ptr<InputHost>> make_input_host(std::string_view choice);

// A new host as TAVLO_AUDIO_INPUT chooses it; an unusable value is reported on standard error
// and gives a host without any input device.
std::shared_ptr<InputHost> host_from_environment();

}  // namespace tavlo::audio
