/*
 * Captures one dictation through three parties that share a SampleBuffer. start spawns a thread
 * that runs run_capture, which opens the default input, builds a stream whose data callback is a
 * CaptureSink, and reports the rate on a ready channel. The sink appends mono samples under the
 * buffer's mutex and emits bars outside it. The handle copies samples under that mutex, and a stop
 * message ends the thread, which moves the samples out as its result.
 */
#include "audio/capture.h"

#include <cstdio>
#include <string>
#include <utility>

#include "audio/input_start.h"

namespace tavlo::audio {

// A channel count of 0 counts as 1, so `count / channels_` in on_buffer never divides by zero.
CaptureSink::CaptureSink(std::shared_ptr<SampleBuffer> buffer, std::uint16_t channels,
                         BarsCallback on_bars, BarMeter::Clock::time_point created)
    : buffer_(std::move(buffer)),
      channels_(channels == 0 ? 1 : channels),
      on_bars_(std::move(on_bars)),
      meter_(created) {}

void CaptureSink::on_buffer(const float* data, std::size_t count,
                            BarMeter::Clock::time_point now) {
  float sum_squares;
  {
    std::lock_guard lock(buffer_->mu);
    // Only whole frames are appended. For example, count 7 with 2 channels appends 3 means, and
    // the meter is told about the same 3 frames.
    sum_squares = append_mono(data, count, channels_, buffer_->samples);
  }
  // The bars callback may emit events: it runs without the buffer lock.
  if (auto bars = meter_.on_buffer(sum_squares, count / channels_, now)) emit_bars(on_bars_, *bars);
}

CaptureHandle::CaptureHandle(Sender<Unit> stop, std::shared_ptr<SampleBuffer> buffer,
                             JoinHandle<CaptureResult> thread, std::uint32_t sample_rate)
    : stop_(std::move(stop)),
      buffer_(std::move(buffer)),
      thread_(std::move(thread)),
      sample_rate_(sample_rate) {}

// Ends this handle's own capture (stop signal, then join) before taking the other's. A running
// thread is never left behind, and its result is discarded.
CaptureHandle& CaptureHandle::operator=(CaptureHandle&& o) noexcept {
  if (this != &o) {
    end();
    stop_ = std::move(o.stop_);
    buffer_ = std::move(o.buffer_);
    thread_ = std::move(o.thread_);
    sample_rate_ = o.sample_rate_;
  }
  return *this;
}

CaptureHandle::~CaptureHandle() { end(); }

// On a moved-from handle the sender is empty and the thread is not joinable, so both steps do
// nothing. A send to a thread that already returned fails quietly.
void CaptureHandle::end() {
  (void)stop_.send(Unit{});
  if (thread_.joinable()) (void)thread_.join();
}

// A moved-from handle has no buffer and yields an empty sample list with the stored rate.
CaptureResult CaptureHandle::snapshot() const {
  CaptureResult r;
  r.sample_rate = sample_rate_;
  if (buffer_) {
    std::lock_guard lock(buffer_->mu);
    r.samples = buffer_->samples;
  }
  return r;
}

// The later destructor's end() finds nothing left to do: the thread is joined and its stop
// receiver is gone.
std::optional<CaptureResult> CaptureHandle::stop() && {
  (void)stop_.send(Unit{});
  return thread_.join();
}

namespace {

// Every failure is sent on `ready` as an error and returns no result, so await_start reports it
// and detaches this thread.
std::optional<CaptureResult> run_capture(std::shared_ptr<InputHost> host,
                                         Sender<StartReady>& ready, Receiver<Unit> stop,
                                         std::shared_ptr<SampleBuffer> buffer,
                                         BarsCallback on_bars) {
  auto input = open_preferred_input(*host);
  if (!input) {
    ready.send(core::Err(input.error()));
    return std::nullopt;
  }
  auto& device = input->device;
  const InputConfig& config = input->config;
  const std::uint16_t channels = config.channels == 0 ? 1 : config.channels;
  const std::uint32_t rate = config.sample_rate;
  CaptureSink sink(buffer, channels, std::move(on_bars));
  if (config.sample_format != SampleFormat::F32) {
    ready.send(core::Err("unsupported sample format " +
                         std::string(sample_format_name(config.sample_format))));
    return std::nullopt;
  }
  auto stream = device->build_input_stream(
      config, std::move(sink), [](const std::string& message) {
        std::fprintf(stderr, "[tavlo-audio] stream error: %s\n", message.c_str());
      });
  if (!stream) {
    ready.send(core::Err("failed to build input stream: " + stream.error()));
    return std::nullopt;
  }
  if (auto s = (*stream)->start(); !s) {
    ready.send(core::Err("failed to start stream: " + s.error()));
    return std::nullopt;
  }
  // After the rate there is nothing more to say, so the ready sender is released here rather than
  // kept until the thread ends.
  ready.send(rate);
  ready.reset();
  (void)stop.recv();
  // Because the stream is dropped before the samples are taken, the result is complete and nothing
  // is appended after the move.
  stream->reset();  // no data callback runs after this
  CaptureResult result;
  result.sample_rate = rate;
  {
    std::lock_guard lock(buffer->mu);
    result.samples = std::move(buffer->samples);
    // A moved-from vector is only valid, not necessarily empty; clearing it gives later snapshots
    // an empty list.
    buffer->samples.clear();
  }
  return result;
}

}  // namespace


core::Result<CaptureHandle> start(BarsCallback on_bars, std::shared_ptr<InputHost> host) {
  auto buffer = std::make_shared<SampleBuffer>();
  auto [ready_tx, ready_rx] = channel<StartReady>();
  auto [stop_tx, stop_rx] = channel<Unit>();
  // The ready sender lives in the thread's closure, not in the body: if the body throws, the
  // panic is reported before start hears that the thread ended.
  auto thread = JoinHandle<CaptureResult>::spawn(
      "capture", [host = std::move(host), ready = std::move(ready_tx), stop = std::move(stop_rx),
                  buffer, on_bars = std::move(on_bars)]() mutable {
        return run_capture(std::move(host), ready, std::move(stop), std::move(buffer),
                           std::move(on_bars));
      });
  // On an error await_start has already detached the thread, so no handle is built.
  auto rate = await_start(ready_rx, thread, "capture");
  if (!rate) return core::Err(rate.error());
  return CaptureHandle(std::move(stop_tx), std::move(buffer), std::move(thread), *rate);
}

}  // namespace tavlo::audio
