/*
 * Parsed SimulatedInputOptions go into a State shared by the host, its devices and their streams.
 * Each started stream runs a thread that makes silence, a tone or WAV samples in buffers,
 * optionally paced to real time, and hands them to its data callback. The state's mutex and
 * condition variable coordinate stop requests, device loss and the count of delivered frames, so
 * callers can wait on frames. A loss raises a generation number that each running stream compares
 * with the one it saw at start; the stream then reports the loss once and stays quiet until it is
 * destroyed.
 */
#include "audio/simulated_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <type_traits>
#include <utility>

#include "audio/wav_reader.h"

namespace tavlo::audio {

struct SimulatedInputHost::State {
  explicit State(SimulatedInputOptions o) : options(std::move(o)) {}
  // options never changes after construction; the other fields are guarded by mu, and cv is
  // notified on loss, delivery and stop.
  const SimulatedInputOptions options;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool present = true;
  std::uint64_t loss_generation = 0;  // raised by every loss; a stream remembers its own
  std::uint64_t delivered = 0;
  int open_streams = 0;

  void lose() {
    {
      std::lock_guard lock(mu);
      present = false;
      ++loss_generation;
    }
    // Waiting streams wake and see the new generation.
    cv.notify_all();
  }
};

namespace {

using State = SimulatedInputHost::State;

constexpr const char* kLossText = "the input device was disconnected";

class SimulatedStream : public InputStream {
 public:
  SimulatedStream(std::shared_ptr<State> state, InputConfig config, DataCallback on_data,
                  ErrorCallback on_error)
      : state_(std::move(state)),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    std::lock_guard lock(state_->mu);
    // This counts constructed streams, started or not, until their destructors run.
    ++state_->open_streams;
  }

  ~SimulatedStream() override {
    {
      std::lock_guard lock(state_->mu);
      // Setting stopping under the lock and then notifying wakes every wait in run. The join must
      // finish before members go away, because the thread uses this.
      stopping_ = true;
    }
    state_->cv.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(state_->mu);
    --state_->open_streams;
  }

  core::Status start() override {
    const auto& o = state_->options;
    if (!o.start_error.empty()) return core::Err(o.start_error);
    // A second start on a running stream does nothing, but start_error is checked on every call.
    if (thread_.joinable()) return {};
    {
      std::lock_guard lock(state_->mu);
      // The generation is taken at start, so a loss that happened before start is never reported
      // by this stream.
      generation_ = state_->loss_generation;
    }
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  // Fills `out` with `frames` frames of the signal from frame `pos` on.
  void fill(std::vector<float>& out, std::uint64_t pos, std::uint32_t frames) const {
    const auto& o = state_->options;
    const std::size_t c = config_.channels;
    out.assign(static_cast<std::size_t>(frames) * c, 0.0f);
    switch (o.signal) {
      case SimulatedInputOptions::Signal::Silence:
        break;
      case SimulatedInputOptions::Signal::Tone:
        for (std::uint32_t i = 0; i < frames; ++i) {
          // Time comes from the absolute frame position, so the sine's phase continues across
          // buffers; every channel gets the same value.
          const double t = static_cast<double>(pos + i) / config_.sample_rate;
          const auto v = static_cast<float>(o.amplitude *
                                            std::sin(2.0 * std::numbers::pi * o.tone_hz * t));
          std::fill_n(out.begin() + i * c, c, v);
        }
        break;
      case SimulatedInputOptions::Signal::Samples: {
        const std::size_t total = o.samples.size() / c;
        for (std::uint32_t i = 0; i < frames; ++i) {
          // The modulo wraps looping samples. Without loop, signal_left stops pos at the end, and
          // with no samples it returns 0, so this never runs with total 0.
          const std::size_t f = static_cast<std::size_t>((pos + i) % total);
          std::copy_n(o.samples.begin() + f * c, c, out.begin() + i * c);
        }
        break;
      }
    }
  }

  // Frames the signal can still give from `pos`, unlimited for endless signals.
  std::uint64_t signal_left(std::uint64_t pos) const {
    const auto& o = state_->options;
    if (o.signal != SimulatedInputOptions::Signal::Samples) return UINT64_MAX;
    const std::uint64_t total = o.samples.size() / config_.channels;
    if (total == 0) return 0;
    if (o.loop) return UINT64_MAX;
    return pos < total ? total - pos : 0;
  }

  void run() {
    const auto& o = state_->options;
    const std::uint32_t per_buffer =
        o.buffer_frames ? o.buffer_frames : std::max<std::uint32_t>(1, config_.sample_rate / 100);
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t pos = 0;
    bool loss_reported = false;
    std::vector<float> buffer;

    std::unique_lock lock(state_->mu);
    auto lost = [&] { return state_->loss_generation != generation_; };
    for (;;) {
      // A loss that came before the stop is still reported, as a device would have.
      if (lost()) {
        // The error callback runs once and without the lock; the thread then waits for the
        // destructor instead of delivering more.
        if (!loss_reported) {
          loss_reported = true;
          lock.unlock();
          if (on_error_) on_error_(kLossText);
          lock.lock();
        }
        state_->cv.wait(lock, [&] { return stopping_; });
        break;
      }
      if (stopping_) break;
      if (o.lose_after_frames && pos >= *o.lose_after_frames) {
        lock.unlock();
        // lose takes mu itself, hence the unlock; the next pass of the loop sees the loss.
        state_->lose();
        lock.lock();
        continue;
      }
      std::uint64_t frames = std::min<std::uint64_t>(per_buffer, signal_left(pos));
      // min(pos, total) keeps the subtraction from wrapping below zero once pos has reached
      // total_frames.
      if (o.total_frames) frames = std::min(frames, *o.total_frames - std::min(pos, *o.total_frames));
      // pos is below lose_after_frames here, because the check above already handled pos at or
      // beyond it.
      if (o.lose_after_frames) frames = std::min(frames, *o.lose_after_frames - pos);
      if (frames == 0) {
        // The input has ended: stay open and quiet, as a device that stopped sending.
        state_->cv.wait(lock, [&] { return stopping_ || lost(); });
        continue;
      }
      if (o.speed > 0) {
        // A device hands over a buffer once its last frame has been recorded.
        const double secs = static_cast<double>(pos + frames) / config_.sample_rate / o.speed;
        const auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(secs));
        // A true result means stop or loss came first, so the loop rechecks; a timeout falls
        // through to deliver.
        if (state_->cv.wait_until(lock, due, [&] { return stopping_ || lost(); })) continue;
      }
      // The callback runs unlocked, so it may call host methods that take mu without deadlocking.
      lock.unlock();
      fill(buffer, pos, static_cast<std::uint32_t>(frames));
      if (on_data_) on_data_(buffer.data(), buffer.size());
      pos += frames;
      lock.lock();
      // delivered rises only after the callback returns, so when wait_for_frames succeeds, those
      // frames have been handed over.
      state_->delivered += frames;
      state_->cv.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  InputConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::thread thread_;
  bool stopping_ = false;  // guarded by state_->mu
  std::uint64_t generation_ = 0;
};

class SimulatedDevice : public InputDevice {
 public:
  explicit SimulatedDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::string name() const override { return "simulated input"; }

  core::Result<InputConfig> default_input_config() override {
    const auto& o = state_->options;
    if (!o.config_error.empty()) return core::Err(o.config_error);
    return InputConfig{o.channels, o.sample_rate, o.sample_format};
  }

  core::Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                DataCallback on_data,
                                                                ErrorCallback on_error) override {
    const auto& o = state_->options;
    if (!o.build_error.empty()) return core::Err(o.build_error);
    if (config.sample_format != SampleFormat::F32) {
      return core::Err("the stream delivers F32 samples only, not " +
                       std::string(sample_format_name(config.sample_format)));
    }
    if (config.channels == 0 || config.sample_rate == 0) {
      return core::Err("invalid stream configuration");
    }
    // fill steps through the samples by the stream's channel count, so it must match the channel
    // count the samples were stored with.
    if (o.signal == SimulatedInputOptions::Signal::Samples && config.channels != o.channels) {
      return core::Err("the samples have " + std::to_string(o.channels) + " channels, not " +
                       std::to_string(config.channels));
    }
    return std::unique_ptr<InputStream>(std::make_unique<SimulatedStream>(
        state_, config, std::move(on_data), std::move(on_error)));
  }

 private:
  std::shared_ptr<State> state_;
};

// The whole text must be consumed, so empty or trailing text fails; negatives fail for unsigned
// types, and floats must also be finite.
template <class T>
bool parse_number(std::string_view text, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars for doubles is locale-free, which is what a configuration value needs.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size() && std::isfinite(out);
  } else {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
  }
}

bool parse_flag(std::string_view text, bool& out) {
  // The comma expression assigns out and then returns true.
  if (text == "1" || text == "true" || text == "yes") return out = true, true;
  if (text == "0" || text == "false" || text == "no") return out = false, true;
  return false;
}

}  // namespace

// The text is a comma-separated list of key or key=value items. Empty items are skipped, and a
// later key overrides an earlier one. For example, "tone=440,rate=48000,buffer_ms=20" gives a tone
// with 960-frame buffers.
core::Result<SimulatedInputOptions> parse_simulated_options(std::string_view text) {
  SimulatedInputOptions o;
  std::optional<std::string> wav;
  bool rate_given = false;
  bool channels_given = false;
  std::uint32_t buffer_ms = 0;  // turned into frames once the rate is settled
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    auto bad = [&] {
      return core::Err("simulated input: bad value \"" + std::string(value) + "\" for " +
                       std::string(key));
    };
    // silence is accepted only without '='; "silence=1" falls through as an unknown option.
    if (key == "silence" && eq == std::string_view::npos) {
      o.signal = SimulatedInputOptions::Signal::Silence;
    } else if (key == "tone") {
      if (!parse_number(value, o.tone_hz) || o.tone_hz < 0) return bad();
      o.signal = SimulatedInputOptions::Signal::Tone;
    } else if (key == "amplitude") {
      if (!parse_number(value, o.amplitude)) return bad();
    } else if (key == "wav") {
      if (value.empty()) return bad();
      wav = std::string(value);
    } else if (key == "loop") {
      if (!parse_flag(value, o.loop)) return bad();
    } else if (key == "rate") {
      if (!parse_number(value, o.sample_rate) || o.sample_rate == 0) return bad();
      rate_given = true;
    } else if (key == "channels") {
      if (!parse_number(value, o.channels)) return bad();
      channels_given = true;
    } else if (key == "format") {
      auto f = parse_sample_format(value);
      if (!f) return bad();
      o.sample_format = *f;
    } else if (key == "speed") {
      if (!parse_number(value, o.speed) || o.speed < 0) return bad();
    } else if (key == "buffer_ms") {
      if (!parse_number(value, buffer_ms) || buffer_ms == 0) return bad();
    } else if (key == "frames") {
      std::uint64_t n = 0;
      if (!parse_number(value, n)) return bad();
      o.total_frames = n;
    } else if (key == "lose_after_frames") {
      std::uint64_t n = 0;
      if (!parse_number(value, n)) return bad();
      o.lose_after_frames = n;
    } else if (key == "bluetooth") {
      if (!parse_flag(value, o.bluetooth)) return bad();
    } else if (key == "device") {
      if (!parse_flag(value, o.device_present)) return bad();
    } else {
      return core::Err("simulated input: unknown option \"" + std::string(key) + "\"");
    }
  }
  // The WAV is loaded after all items, so its rate and channels replace the parsed ones while
  // every other option is kept. An explicitly given rate or channel count must match the file.
  if (wav) {
    const auto want_rate = o.sample_rate;
    const auto want_channels = o.channels;
    auto loaded = simulated_options_from_wav(*wav, std::move(o));
    if (!loaded) return loaded;
    o = std::move(loaded).value();
    if (rate_given && want_rate != o.sample_rate) {
      return core::Err("simulated input: " + *wav + " has the rate " +
                       std::to_string(o.sample_rate) + ", not " + std::to_string(want_rate));
    }
    if (channels_given && want_channels != o.channels) {
      return core::Err("simulated input: " + *wav + " has " + std::to_string(o.channels) +
                       " channels, not " + std::to_string(want_channels));
    }
  }
  // This check comes after the WAV load because the file sets the channel count.
  if (o.channels == 0) return core::Err("simulated input: channels must be at least 1");
  if (buffer_ms) {
    // For example, 20 ms at 44100 Hz gives 882 frames; results below one frame are raised to 1.
    o.buffer_frames = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(buffer_ms) * o.sample_rate / 1000));
  }
  return o;
}

core::Result<SimulatedInputOptions> simulated_options_from_wav(const std::filesystem::path& path,
                                                               SimulatedInputOptions base) {
  auto wav = read_wav_file(path);
  if (!wav) return core::Err("simulated input: " + wav.error());
  base.signal = SimulatedInputOptions::Signal::Samples;
  base.sample_rate = wav->format.sample_rate;
  base.channels = wav->format.channels;
  base.samples = std::move(wav->samples);
  return base;
}

SimulatedInputHost::SimulatedInputHost(SimulatedInputOptions options)
    : state_(std::make_shared<State>(std::move(options))) {
  state_->present = state_->options.device_present;
}

SimulatedInputHost::~SimulatedInputHost() = default;

std::unique_ptr<InputDevice> SimulatedInputHost::default_input_device() {
  std::lock_guard lock(state_->mu);
  // lose sets present to false and nothing here sets it back, so after a loss every call returns
  // null.
  if (!state_->present) return nullptr;
  return std::make_unique<SimulatedDevice>(state_);
}

bool SimulatedInputHost::default_input_is_bluetooth() {
  std::lock_guard lock(state_->mu);
  return state_->present && state_->options.bluetooth;
}

void SimulatedInputHost::lose_device() { state_->lose(); }

std::uint64_t SimulatedInputHost::frames_delivered() const {
  std::lock_guard lock(state_->mu);
  return state_->delivered;
}

bool SimulatedInputHost::wait_for_frames(std::uint64_t frames,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // delivered counts frames from every stream of this host. The result is false if the timeout
  // passes first.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->delivered >= frames; });
}

int SimulatedInputHost::open_streams() const {
  std::lock_guard lock(state_->mu);
  return state_->open_streams;
}

}  // namespace tavlo::audio
