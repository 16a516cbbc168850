// A dictation controller on the simulated desktop: a manual clock, a recording event sink as
// the application handle, a simulated microphone behind a gate (so a test decides when the
// device "opens"), and finalisation and typed-command stand-ins that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/hotkey/session/controller.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/hotkey/tap/key_tap.h"
#include "audio/simulated_input.h"
#include "platform/fake/manual_clock.h"
#include "tests/support/recording_event_sink.h"
#include "platform/fake/simulated_desktop.h"
#include "tests/support/simulated_runtime.h"

namespace tavlo::app::hotkey::testing {

using namespace std::chrono_literals;
namespace sm = core::state::machine;
namespace key = platform::key;

class LogLines {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool wait_for(const std::string& line) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  bool contains_prefix(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Holds every attempt to open the microphone until the test opens the gate.
class GatedInputHost final : public audio::InputHost {
 public:
  explicit GatedInputHost(std::shared_ptr<audio::InputHost> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<audio::InputDevice> default_input_device() override {
    {
      std::unique_lock lock(mu_);
      ++arrived_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    return inner_->default_input_device();
  }
  bool default_input_is_bluetooth() override { return inner_->default_input_is_bluetooth(); }

  void close_gate() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `count` openings in all have reached the gate.
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
  }

 private:
  std::shared_ptr<audio::InputHost> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int arrived_ = 0;
};

// Finalisation as the real one begins and ends it: join the opener, take and stop the capture,
// then report the session finished.
class RecordingFinalizer final : public SessionFinalizer {
 public:
  struct Call {
    SessionId session = 0;
    std::uint64_t release_ms = 0;
    bool had_capture = false;
    bool abort_was_set = false;
  };

  void finalize_dictation(base::EventSink&, SessionId session,
                          std::uint64_t release_ms) override {
    auto c = imp::controller();
    Call call{session, release_ms, false, c->incremental_abort->load()};
    imp::join_opener(*c, session);
    if (auto handle = imp::take_capture(*c, session)) {
      call.had_capture = true;
      (void)std::move(*handle).stop();
    }
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
      cv_.notify_all();
    }
    imp::handle_key_event(c, sm::SessionFinished{0, session});
  }
  void incremental_pass(SessionId session) override {
    std::lock_guard lock(mu_);
    passes_.push_back(session);
    cv_.notify_all();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<SessionId> passes() const {
    std::lock_guard lock(mu_);
    return passes_;
  }
  bool wait_for_calls(std::size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<SessionId> passes_;
};

// Records the buffer that each typed command would run.
class RecordingTypedRunner final : public TypedCommandRunner {
 public:
  void run_typed_command() override {
    auto c = imp::controller();
    std::string text;
    {
      std::lock_guard lock(c->typed_buffer_mu);
      text = std::exchange(c->typed_buffer, std::string());
    }
    c->typed_armed = false;
    imp::emit_typed_armed(*c, false);
    std::lock_guard lock(mu_);
    runs_.push_back(text);
  }
  std::vector<std::string> runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> runs_;
};

struct HarnessOptions {
  bool store_app_handle = true;
  bool create_state_machine = true;
  bool set_start_instant = true;
  std::optional<PttBinding> binding;
  // The desktop's keyboard layout at start (null: the system gives none); the US one otherwise.
  std::optional<std::shared_ptr<const platform::KeyboardLayout>> layout;
  audio::SimulatedInputOptions mic = [] {
    audio::SimulatedInputOptions o;
    o.signal = audio::SimulatedInputOptions::Signal::Tone;
    o.sample_rate = 16000;
    return o;
  }();
};

class ControllerHarness {
 public:
  explicit ControllerHarness(HarnessOptions options = {})
      : mic(std::make_shared<audio::SimulatedInputHost>(options.mic)),
        gate(std::make_shared<GatedInputHost>(mic)) {
    app::runtime::Services s;
    s.clock = clock;
    s.sleeper = clock;
    s.desktop = tavlo::test::simulated_desktop_services(desktop);
    s.desktop.audio_input = gate;
    s.log = [logs = logs](const std::string& line) { logs->add(line); };
    runtime.emplace(std::move(s));
    c = imp::controller();
    imp::store_finalizer(finalizer);
    imp::store_typed_command_runner(typed);
    if (options.set_start_instant) imp::set_start_instant();
    if (options.binding) imp::store_ptt_binding(*options.binding);
    if (options.layout) desktop->set_keyboard_layout(*options.layout);
    imp::store_keyboard_layout(desktop->capture_current_layout());
    if (options.create_state_machine) imp::create_state_machine();
    if (options.store_app_handle) imp::store_app_handle(sink);
  }

  ~ControllerHarness() {
    (*runtime)->threads().request_stop();
    desktop->close_tap();
    gate->open_gate();
    clock->release_all();
    EXPECT_TRUE(runtime->wait_for_threads(10s)) << "controller threads still running";
    c.reset();
    runtime.reset();
  }

  // The tap thread, delivering the desktop's key presses.
  void start_tap() {
    imp::spawn_event_tap_thread();
    ASSERT_TRUE(desktop->wait_for_tap());
  }
  void start_ticks() { imp::spawn_tick_thread(); }

  std::vector<std::string> pills() const {
    std::vector<std::string> out;
    for (const auto& e : sink->named(event::kPillState)) out.push_back(e.payload["state"]);
    return out;
  }
  bool wait_for_pills(std::size_t n) const { return sink->wait_for_count(event::kPillState, n); }
  bool wait_for_pill(const std::string& name) const {
    return sink->wait_until([&](const std::vector<tavlo::test::EmittedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [&](const tavlo::test::EmittedEvent& e) {
        return e.event == event::kPillState && e.payload["state"] == name;
      });
    });
  }
  std::size_t starters() {
    std::lock_guard lock(c->starter_mu);
    return c->starters.size();
  }
  std::size_t captures() {
    std::lock_guard lock(c->capture_mu);
    return c->captures.size();
  }

  std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<tavlo::test::RecordingEventSink> sink = std::make_shared<tavlo::test::RecordingEventSink>();
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<RecordingFinalizer> finalizer = std::make_shared<RecordingFinalizer>();
  std::shared_ptr<RecordingTypedRunner> typed = std::make_shared<RecordingTypedRunner>();
  std::shared_ptr<audio::SimulatedInputHost> mic;
  std::shared_ptr<GatedInputHost> gate;
  std::optional<app::runtime::ScopedRuntime> runtime;
  std::shared_ptr<imp::Controller> c;
};

}  // namespace tavlo::app::hotkey::testing
