/*
 * start_recording spawns a recording thread and blocks until that thread reports either the device
 * rate or an error through a ready channel. Before reporting, the thread opens an input through
 * open_preferred_input, sizes the live tail to that rate, creates a mono 32-bit float WAV file and
 * starts a stream whose data callback is a RecordingSink. The sink and the thread share the writer
 * slot under its mutex and the frame counter atomically. RecordingHandle ends the thread through
 * the stop channel. freeze waits for the frozen signal, which is sent once the stream is
 * destroyed, and finalize joins the thread for its duration.
 */
#include "audio/recording.h"

#include <cstdio>
#include <string>
#include <utility>

#include "audio/capture.h"
#include "audio/input_start.h"

namespace tavlo::audio {

// A channel count of zero is taken as one, which matches the same guard in run_recording.
RecordingSink::RecordingSink(std::shared_ptr<WriterSlot> writer, RecordingTailHandle tail,
                             std::shared_ptr<std::atomic<std::uint64_t>> frames,
                             std::uint16_t channels, BarsCallback on_bars,
                             BarMeter::Clock::time_point created)
    : writer_(std::move(writer)),
      tail_(std::move(tail)),
      frames_(std::move(frames)),
      channels_(channels == 0 ? 1 : channels),
      on_bars_(std::move(on_bars)),
      meter_(created) {}

// The sum of squares returned by append_mono feeds the bar meter, so the level reflects the mixed
// mono signal.
void RecordingSink::on_buffer(const float* data, std::size_t count,
                              BarMeter::Clock::time_point now) {
  mono_.clear();
  const float sum_squares = append_mono(data, count, channels_, mono_);
  {
    // The recording thread takes the writer out under this same mutex. Once it is gone, or after a
    // start failure, samples still reach the tail and the frame counter but not the file.
    std::lock_guard lock(writer_->mu);
    if (writer_->writer) {
      // A failed write loses that sample only; the length comes from the frame counter.
      for (float v : mono_) (void)writer_->writer->write_sample(v);
    }
  }
  tail_.push(mono_);
  // The counter advances by the mono samples delivered whether or not the writes succeeded, so the
  // reported duration counts device frames.
  frames_->fetch_add(mono_.size(), std::memory_order_relaxed);
  // The meter returns bars only on some buffers; on the others nothing is emitted.
  if (auto bars = meter_.on_buffer(sum_squares, mono_.size(), now)) emit_bars(on_bars_, *bars);
}

RecordingHandle::RecordingHandle(Sender<Unit> stop, Receiver<Unit> frozen,
                                 RecordingTailHandle tail, JoinHandle<RecordingResult> thread,
                                 std::uint32_t sample_rate)
    : stop_(std::move(stop)),
      frozen_(std::move(frozen)),
      tail_(std::move(tail)),
      thread_(std::move(thread)),
      sample_rate_(sample_rate) {}

RecordingHandle& RecordingHandle::operator=(RecordingHandle&& o) noexcept {
  if (this != &o) {
    // This handle's own recording is stopped and joined before o's thread is taken over, so the
    // old thread is never left running unowned.
    end();
    stop_ = std::move(o.stop_);
    frozen_ = std::move(o.frozen_);
    tail_ = std::move(o.tail_);
    thread_ = std::move(o.thread_);
    sample_rate_ = o.sample_rate_;
  }
  return *this;
}

RecordingHandle::~RecordingHandle() { end(); }

void RecordingHandle::end() {
  (void)stop_.send(Unit{});
  if (thread_.joinable()) (void)thread_.join();
}

void RecordingHandle::freeze() {
  (void)stop_.send(Unit{});
  (void)frozen_.recv();
}

std::optional<RecordingResult> RecordingHandle::finalize() && {
  (void)stop_.send(Unit{});
  return thread_.join();
}

namespace {

// Every return path sends exactly one message on ready first, an error or the rate, so await_start
// in start_recording always gets an answer.
std::optional<RecordingResult> run_recording(std::shared_ptr<InputHost> host,
                                             std::filesystem::path path, Sender<StartReady>& ready,
                                             Receiver<Unit> stop, Sender<Unit> frozen,
                                             RecordingTailHandle tail, BarsCallback on_bars) {
  auto input = open_preferred_input(*host);
  if (!input) {
    ready.send(core::Err(input.error()));
    return std::nullopt;
  }
  auto& device = input->device;
  const InputConfig& config = input->config;
  const std::uint16_t channels = config.channels == 0 ? 1 : config.channels;
  const std::uint32_t rate = config.sample_rate;

  RecordingTail fresh;
  // The capacity is rate times kTailSeconds; at 48000 Hz that is 48000 × 180 = 8,640,000 samples.
  fresh.capacity = static_cast<std::size_t>(static_cast<float>(rate) * kTailSeconds);
  fresh.sample_rate = rate;
  // The tail is set before the sink exists, so every sample pushed lands in a tail sized for this
  // rate.
  tail.set(std::move(fresh));

  // The file is mono at the device rate because the sink writes the mixed-down mono samples, not
  // the device's channels.
  auto opened = open_wav_writer(path, WavSpec{1, rate, 32, WavSampleKind::Float});
  if (!opened) {
    ready.send(core::Err("failed to create " + path.string() + ": " + opened.error()));
    return std::nullopt;
  }
  auto slot = std::make_shared<WriterSlot>();
  slot->writer.emplace(std::move(opened).value());
  auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  RecordingSink sink(slot, tail, frames, channels, std::move(on_bars));

  // A start failure from here on leaves the file behind, empty but with a complete header; it
  // is completed before the caller hears of the failure.
  auto fail = [&](std::string message) {
    {
      std::lock_guard lock(slot->mu);
      slot->writer.reset();
    }
    ready.send(core::Err(std::move(message)));
    return std::nullopt;
  };
  // This check comes after the file is opened, so its failure goes through fail and the file is
  // completed.
  if (config.sample_format != SampleFormat::F32) {
    return fail("unsupported sample format " +
                std::string(sample_format_name(config.sample_format)));
  }
  auto stream = device->build_input_stream(
      config, std::move(sink), [](const std::string& message) {
        std::fprintf(stderr, "[tavlo-audio] recording stream error: %s\n", message.c_str());
      });
  if (!stream) return fail("failed to build input stream: " + stream.error());
  if (auto s = (*stream)->start(); !s) return fail("failed to start stream: " + s.error());
  ready.send(rate);
  // The sender is released right after the one message it carries.
  ready.reset();
  (void)stop.recv();
  stream->reset();  // no data callback runs after this
  // Sending frozen only after the stream is destroyed is what lets freeze promise that no more
  // samples arrive.
  frozen.send(Unit{});
  frozen.reset();
  {
    std::optional<WavWriter> writer;
    {
      std::lock_guard lock(slot->mu);
      // Moving out of an optional leaves the source engaged with a moved-from writer, hence the
      // explicit reset. Finalizing happens outside the lock.
      writer = std::move(slot->writer);
      slot->writer.reset();
    }
    if (writer) (void)writer->finalize();
  }
  // For example, 480000 frames at 48000 Hz give 10.0 s; a zero rate gives 0 instead of dividing by
  // zero.
  const std::uint64_t n = frames->load();
  return RecordingResult{rate == 0 ? 0.0f : static_cast<float>(n) / static_cast<float>(rate)};
}

}  // namespace

core::Result<RecordingHandle> start_recording(const std::filesystem::path& path,
                                              BarsCallback on_bars,
                                              std::shared_ptr<InputHost> host) {
  // The tail is created here and copied into the thread, and copies share one tail, so the handle
  // reads what the sink pushes.
  RecordingTailHandle tail;
  auto [ready_tx, ready_rx] = channel<StartReady>();
  auto [stop_tx, stop_rx] = channel<Unit>();
  auto [frozen_tx, frozen_rx] = channel<Unit>();
  auto thread = JoinHandle<RecordingResult>::spawn(
      "recording",
      [host = std::move(host), path, ready = std::move(ready_tx), stop = std::move(stop_rx),
       frozen = std::move(frozen_tx), tail, on_bars = std::move(on_bars)]() mutable {
        return run_recording(std::move(host), std::move(path), ready, std::move(stop),
                             std::move(frozen), std::move(tail), std::move(on_bars));
      });
  auto rate = await_start(ready_rx, thread, "recording");
  if (!rate) return core::Err(rate.error());
  return RecordingHandle(std::move(stop_tx), std::move(frozen_rx), std::move(tail),
                         std::move(thread), *rate);
}

}  // namespace tavlo::audio
