// Microphone capture for one dictation: start opens the default input device on a thread of its
// own and mixes everything it hears down to mono 32-bit float at the device's rate; the handle
// copies what was captured so far and stops the capture. Dropping a handle stops it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/channel.h"
#include "audio/input.h"
#include "audio/level.h"
#include "core/result.h"

namespace tavlo::audio {

struct CaptureResult {
  std::vector<float> samples;  // mono, in capture order
  std::uint32_t sample_rate = 0;
};

// The samples of a capture, shared by the handle, the capture thread and the data callback.
struct SampleBuffer {
  std::mutex mu;
  std::vector<float> samples;
};

class CaptureHandle {
 public:
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&&) noexcept;
  CaptureHandle(const CaptureHandle&) = delete;
  CaptureHandle& operator=(const CaptureHandle&) = delete;
  // Stops the capture and discards its result.
  ~CaptureHandle();

  // Everything captured so far; the capture goes on.
  CaptureResult snapshot() const;
  // Ends the capture and returns all of it; empty if the capture thread failed.
  std::optional<CaptureResult> stop() &&;

  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  friend core::Result<CaptureHandle> start(BarsCallback, std::shared_ptr<InputHost>);
  CaptureHandle(Sender<Unit> stop, std::shared_ptr<SampleBuffer> buffer,
                JoinHandle<CaptureResult> thread, std::uint32_t sample_rate);
  void end();

  Sender<Unit> stop_;
  std::shared_ptr<SampleBuffer> buffer_;
  JoinHandle<CaptureResult> thread_;
  std::uint32_t sample_rate_ = 0;
};

// Opens the default input device of `host` and starts capturing; blocks until the stream runs
// or opening failed. Errors: "no default input device", "no default input config: {}",
// "unsupported sample format {}", "failed to build input stream: {}", "failed to start stream:
// {}", "capture thread exited before starting".
core::Result<CaptureHandle> start(BarsCallback on_bars, std::shared_ptr<InputHost> host);


// The data callback of one capture: mixes each buffer into the shared samples and updates the
// bars at most every 33 ms. Exposed so that it can be measured and driven without a device.
class CaptureSink {
 public:
  CaptureSink(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels, BarsCallback on_bars,
              BarMeter::Clock::time_point created = BarMeter::Clock::now());
  void operator()(const float* data, std::size_t count) { on_buffer(data, count, BarMeter::Clock::now()); }
  void on_buffer(const float* data, std::size_t count, BarMeter::Clock::time_point now);

 private:
  std::shared_ptr<SampleBuffer> buffer_;
  std::uint16_t channels_;
  BarsCallback on_bars_;
  BarMeter meter_;
};

}  // namespace tavlo::audio
