/*
 * Provides the PulseAudio input backend. Each host query opens its own Connection (a threaded
 * event loop plus a context), asks the server for its default source name and then that source's
 * info, and drops the connection. A PulseDevice keeps only that SourceInfo. Building a stream
 * opens a fresh connection owned by the PulseStream, which connects a corked record stream, and
 * start uncorks it. Read and state callbacks run on the event thread: reads go to the data
 * callback, and failures are reported once after start.
 */
#include "audio/pulse_input.h"

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace tavlo::audio {

namespace {

constexpr const char* kAppName = "Tavlo";
// Buffers of about 10 ms keep the loudness bars lively; the server's default would be seconds.
constexpr pa_usec_t kFragmentUsec = 10'000;

// One connection to the server with its own event thread. Every libpulse call on it happens
// either on that thread (callbacks) or under its lock.
class Connection {
 public:
  // Any early return destroys `c`, whose destructor frees what was made; started_ tells it whether
  // the event thread has to be locked and stopped.
  static core::Result<std::unique_ptr<Connection>> open() {
    std::unique_ptr<Connection> c(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return core::Err("cannot create the PulseAudio event loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), kAppName);
    if (!c->context_) return core::Err("cannot create a PulseAudio context");
    pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
    // With no server address the default server is used; NOAUTOSPAWN means no server is started if
    // none runs.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return core::Err(c->error_text());
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) {
      return core::Err("cannot start the PulseAudio event loop");
    }
    c->started_ = true;
    // The lock is taken only once the thread runs; wait() releases it while blocked, and on_state
    // wakes it on every state change.
    Lock lock(*c);
    for (;;) {
      const pa_context_state_t s = pa_context_get_state(c->context_);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) return core::Err(c->error_text());
      c->wait();
    }
    return c;
  }

  // The context is torn down under the lock while the loop still runs; then the loop is stopped
  // and freed.
  ~Connection() {
    if (context_) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      // Clearing the state callback first keeps on_state from signalling into an object being
      // destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      // Joins the event thread: no callback of this connection runs after this.
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  struct Lock {
    explicit Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }
    Connection& c_;
  };

  pa_context* context() const { return context_; }
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Waits, under the lock, until an operation has run its course; false if it was cancelled
  // (the connection broke).
  bool finish(pa_operation* op) {
    // A null operation means the request itself could not be sent.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
    // The operation has either run to completion or been cancelled.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

 private:
  Connection() = default;
  // Only wakes waiters; each waiting loop reads the state itself.
  static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

struct SourceInfo {
  std::string name;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  bool bluetooth = false;
};

// Lives on the caller's stack and is filled by the info callbacks. The pointer stays valid because
// the caller holds it until finish() sees the operation end.
struct InfoQuery {
  Connection* connection;
  std::optional<SourceInfo> source;
  std::string default_source;
  bool failed = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<InfoQuery*>(userdata);
  // A missing name leaves default_source empty, which default_source_name turns into an error.
  if (info && info->default_source_name) q->default_source = info->default_source_name;
  q->connection->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<InfoQuery*>(userdata);
  // The callback runs once per entry and once more at the end of the list with a null info. It
  // signals every time, because finish() checks the operation state, not the callback.
  if (eol < 0) {
    q->failed = true;
  } else if (info) {
    SourceInfo s;
    s.name = info->name ? info->name : "";
    s.rate = info->sample_spec.rate;
    s.channels = info->sample_spec.channels;
    const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
    // Bluetooth means the device bus property equals "bluetooth", or the source name contains
    // "bluez".
    s.bluetooth = (bus && std::string(bus) == "bluetooth") ||
                  s.name.find("bluez") != std::string::npos;
    q->source = std::move(s);
  }
  q->connection->signal();
}

core::Result<std::string> default_source_name(Connection& c) {
  InfoQuery q{&c, std::nullopt, {}, false};
  Connection::Lock lock(c);
  if (!c.finish(pa_context_get_server_info(c.context(), &on_server_info, &q))) {
    return core::Err(c.error_text());
  }
  if (q.default_source.empty()) return core::Err("the server has no default source");
  return q.default_source;
}

core::Result<SourceInfo> source_info(Connection& c, const std::string& name) {
  InfoQuery q{&c, std::nullopt, {}, false};
  Connection::Lock lock(c);
  // Fails if the request failed, the server reported an error, or no entry arrived.
  if (!c.finish(pa_context_get_source_info_by_name(c.context(), name.c_str(), &on_source_info,
                                                    &q)) ||
      q.failed || !q.source) {
    return core::Err(c.error_text());
  }
  return *q.source;
}

core::Result<SourceInfo> default_source(Connection& c) {
  auto name = default_source_name(c);
  if (!name) return core::Err(name.error());
  return source_info(c, *name);
}

class PulseStream : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> c, DataCallback on_data, ErrorCallback on_error)
      : c_(std::move(c)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  // closing_ is set under the lock so that callbacks fired by the disconnect stay silent. The lock
  // scope ends before c_.reset() because Lock unlocks through the connection that reset destroys.
  ~PulseStream() override {
    {
      Connection::Lock lock(*c_);
      closing_ = true;
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
      pa_context_set_state_callback(c_->context(), nullptr, nullptr);
    }
    c_.reset();  // stops the event thread
  }

  // Connects a corked record stream to the source and waits until the server accepted it.
  core::Status connect(const std::string& source, const InputConfig& config) {
    Connection::Lock lock(*c_);
    // Native-endian float at the config's rate and channels. Channels are narrowed to 8 bits, and
    // an invalid spec (such as 0 channels) is rejected.
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&format)) {
      return core::Err("invalid sample format (" + std::to_string(config.channels) +
                       " channels at " + std::to_string(config.sample_rate) + " Hz)");
    }
    stream_ = pa_stream_new(c_->context(), "Tavlo input", &format, nullptr);
    if (!stream_) return core::Err(c_->error_text());
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_context_set_state_callback(c_->context(), &PulseStream::on_context_state, this);
    pa_buffer_attr attr;
    // A value of -1 leaves the field to the server. fragsize asks for 10 ms of data, for example
    // 48000 Hz × 2 channels × 4 bytes × 0.01 s = 3840 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &format));
    // DONT_MOVE: the capture belongs to the device it opened; if that device goes away the
    // stream fails (and says so) instead of silently switching microphones.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return core::Err(c_->error_text());
    }
    // The stream state callback signals on every change; the stream must reach READY or a failing
    // state.
    for (;;) {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(s)) return core::Err(c_->error_text());
      c_->wait();
    }
  }

  core::Status start() override {
    Connection::Lock lock(*c_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return core::Err("the stream is not connected");
    }
    // Uncorking is asynchronous: on_success signals, and finish waits under the lock.
    if (!c_->finish(pa_stream_cork(stream_, 0, &PulseStream::on_success, this))) {
      return core::Err(c_->error_text());
    }
    // From here on report_failure may call the error callback.
    started_ = true;
    return {};
  }

 private:
  static void on_success(pa_stream*, int, void* self) {
    static_cast<PulseStream*>(self)->c_->signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    // Drains every readable fragment. peek gives a pointer into the server's buffer that stays
    // valid until drop, and bytes / sizeof(float) is the count of interleaved samples.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // A peek error or an empty peek ends this round of draining.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // data is null for a hole in the stream: nothing was recorded there.
      if (data && me->on_data_) me->on_data_(static_cast<const float*>(data), bytes / sizeof(float));
      // Holes are dropped too; otherwise the loop would peek the same hole again.
      pa_stream_drop(s);
    }
  }

  static void on_stream_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // Both state callbacks also signal, so a waiting connect() or finish() wakes and sees the new
    // state.
    if (!PA_STREAM_IS_GOOD(state)) me->report_failure();
    me->c_->signal();
  }

  static void on_context_state(pa_context* c, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) me->report_failure();
    me->c_->signal();
  }

  // Runs on the event thread. Only a running stream reports; failures while opening go back to
  // the opener as errors instead.
  void report_failure() {
    // reported_ makes the stream and context failures together report at most once.
    if (closing_ || !started_ || reported_) return;
    reported_ = true;
    const int err = pa_context_errno(c_->context());
    // A failure without an error code gets generic text.
    const std::string text = err == PA_OK ? "the input device went away" : pa_strerror(err);
    if (on_error_) on_error_(text);
  }

  std::unique_ptr<Connection> c_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  // Guarded by the connection's lock.
  bool closing_ = false;
  bool started_ = false;
  bool reported_ = false;
};

class PulseDevice : public InputDevice {
 public:
  explicit PulseDevice(SourceInfo info) : info_(std::move(info)) {}

  std::string name() const override { return info_.name; }

  // Read when the device was found, a moment ago: a second round trip to the server would only
  // delay the start of a dictation. A source that vanished since fails at the stream instead.
  core::Result<InputConfig> default_input_config() override {
    // A source with zero channels or rate has no usable spec to stream.
    if (info_.channels == 0 || info_.rate == 0) {
      return core::Err("the source reports no sample format");
    }
    // The server converts to float for us, whatever the hardware's own format.
    return InputConfig{info_.channels, info_.rate, SampleFormat::F32};
  }

  core::Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                DataCallback on_data,
                                                                ErrorCallback on_error) override {
    if (config.sample_format != SampleFormat::F32) {
      return core::Err("the stream delivers F32 samples only, not " +
                       std::string(sample_format_name(config.sample_format)));
    }
    // Each stream opens a connection of its own, separate from the one used to find the device.
    auto c = Connection::open();
    if (!c) return core::Err(c.error());
    auto stream =
        std::make_unique<PulseStream>(std::move(c).value(), std::move(on_data), std::move(on_error));
    // If connecting fails, the stream is destroyed here and its destructor disconnects what was
    // set up.
    if (auto s = stream->connect(info_.name, config); !s) return core::Err(s.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  SourceInfo info_;
};

}  // namespace

// Opens a connection only for the query and drops it on return, logging why no device was found.
std::unique_ptr<InputDevice> PulseInputHost::default_input_device() {
  auto c = Connection::open();
  if (!c) {
    std::fprintf(stderr, "[tavlo-audio] cannot reach the PulseAudio server: %s\n",
                 c.error().c_str());
    return nullptr;
  }
  auto info = default_source(**c);
  if (!info) {
    std::fprintf(stderr, "[tavlo-audio] no PulseAudio default source: %s\n", info.error().c_str());
    return nullptr;
  }
  return std::make_unique<PulseDevice>(std::move(info).value());
}

// Asks the same questions without logging; any failure reads as no input.
bool PulseInputHost::has_default_input() {
  auto c = Connection::open();
  return c && default_source(**c).has_value();
}

// Any failure along the way reads as false.
bool PulseInputHost::default_input_is_bluetooth() {
  auto c = Connection::open();
  if (!c) return false;
  auto info = default_source(**c);
  return info && info->bluetooth;
}

}  // namespace tavlo::audio
