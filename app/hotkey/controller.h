// The dictation controller's process-wide state, kept in one place. Start-up installs one
// Controller with the platform services, then fills its once-set cells (application handle,
// start instant, push-to-talk binding, keyboard layout, state machine). Every thread the
// controller starts holds the Controller it was started from, so a test can install a fresh one
// (its reset) while threads of the previous one wind down on their own copy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/hotkey/hooks.h"
#include "app/hotkey/incremental_state.h"
#include "app/hotkey/once_cell.h"
#include "app/hotkey/ptt_binding.h"
#include "audio/capture.h"
#include "audio/input.h"
#include "core/state/machine.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/focused_value.h"
#include "platform/key_synth.h"
#include "platform/key_tap.h"
#include "platform/keyboard_layout.h"
#include "platform/pasteboard.h"
#include "platform/trust.h"
#include "platform/workspace.h"

namespace tavlo::app::hotkey {

// The desktop and the neighbours the controller works through. Null services are absent: no
// tap, no frontmost application, and so on.
struct Services {
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  std::shared_ptr<platform::Sleeper> sleeper = platform::system_sleeper();
  std::shared_ptr<platform::Trust> trust;
  std::shared_ptr<platform::KeyTap> key_tap;
  std::shared_ptr<platform::Workspace> workspace;
  std::shared_ptr<platform::KeySynth> key_synth;
  std::shared_ptr<platform::Pasteboard> pasteboard;
  std::shared_ptr<platform::FocusedValueReader> focused_value;
  // Null: the process-wide input host of the audio module.
  std::shared_ptr<audio::InputHost> audio_input;
  std::shared_ptr<SessionFinalizer> finalizer;
  std::shared_ptr<TypedCommandRunner> typed_commands;
  // Receives every "[kobu] " line; null writes them to standard error.
  std::function<void(const std::string&)> log;
};

namespace imp {

using core::state::machine::SessionId;
using core::state::machine::StateMachine;

// Signals that a session's microphone opener has finished; finalisation waits on it.
class OpenerLatch {
 public:
  void finish();
  void wait();
  bool finished() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
};

struct Controller : std::enable_shared_from_this<Controller> {
  explicit Controller(Services s) : services(std::move(s)) {}
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const Services services;

  // Filled once by start-up.
  OnceCell<std::shared_ptr<platform::EventSink>> app_handle;               // APP_HANDLE
  OnceCell<std::chrono::nanoseconds> start_instant;                       // START_INSTANT
  OnceCell<PttBinding> ptt_binding;                                       // PTT_BINDING
  OnceCell<std::shared_ptr<const platform::KeyboardLayout>> keyboard_layout;  // KEYBOARD_LAYOUT

  // STATE_MACHINE and its lock; none until start-up creates it.
  std::mutex machine_mu;
  std::optional<StateMachine> machine;

  // The key tap.
  std::atomic<bool> ptt_down{false};   // PTT_DOWN
  std::atomic<bool> ptt_used{false};   // PTT_USED
  std::mutex target_app_mu;
  std::optional<std::string> target_app;  // TARGET_APP
  std::atomic<bool> left_command_down{false};          // LEFT_COMMAND_DOWN
  std::atomic<bool> left_command_chorded{false};       // LEFT_COMMAND_CHORDED
  std::atomic<std::uint64_t> last_left_command_ms{0};  // LAST_LEFT_COMMAND_MS
  std::atomic<bool> right_option_down{false};          // RIGHT_OPTION_DOWN
  std::atomic<bool> typed_armed{false};                // TYPED_ARMED
  std::mutex typed_buffer_mu;
  std::string typed_buffer;                           // TYPED_BUFFER
  std::atomic<std::uint64_t> typed_last_key_ms{0};    // TYPED_LAST_KEY_MS

  // Capture sessions. The generation is changed and compared only under capture_mu.
  std::mutex capture_mu;
  std::unordered_map<SessionId, audio::CaptureHandle> captures;  // CaptureSlot
  std::atomic<std::uint64_t> capture_generation{0};               // CAPTURE_GENERATION
  std::mutex starter_mu;
  std::unordered_map<SessionId, std::shared_ptr<OpenerLatch>> starters;  // STARTER_SLOT
  std::atomic<SessionId> current_session{0};                             // CURRENT_SESSION
  // INCREMENTAL_ABORT, shared with the speech engine's abortable decode.
  const std::shared_ptr<std::atomic<bool>> incremental_abort =
      std::make_shared<std::atomic<bool>>(false);
  std::mutex incremental_mu;
  std::optional<IncrementalState> incremental;  // the incremental state
  std::atomic<std::uint64_t> last_idle_ms{0};   // LAST_IDLE_MS

  std::atomic<std::uint64_t> pill_generation{0};  // PILL_GENERATION

  // Set when a newer Controller replaced this one: its long-lived threads end.
  std::atomic<bool> retired{false};

  // Threads started from this Controller that have not ended yet.
  std::mutex threads_mu;
  std::condition_variable threads_cv;
  int running_threads = 0;
};

// The current Controller (a default one, without platform services, until start-up installs
// one).
std::shared_ptr<Controller> controller();
// Makes a fresh Controller with `services` current and retires the previous one. Start-up
// calls it once; tests call it to begin from a clean slate.
std::shared_ptr<Controller> install(Services services);

// Start-up's once-set stores; the first value wins.
void store_app_handle(std::shared_ptr<platform::EventSink> app);
void set_start_instant();
void store_ptt_binding(PttBinding binding);
void store_keyboard_layout(std::shared_ptr<const platform::KeyboardLayout> layout);
void create_state_machine();

// The application handle, or null before start-up stored it.
std::shared_ptr<platform::EventSink> app_handle(const Controller& c);

// Milliseconds since the start instant; 0 before it was set.
std::uint64_t now_ms(const Controller& c);
std::uint64_t now_ms();

// Writes one diagnostic line through the controller's log.
void log_line(const Controller& c, const std::string& line);

// Runs `body` on a detached thread of its own; an escaping exception ends only that thread.
void spawn_detached(std::function<void()> body);
// The same, counted among the threads of `c`.
void spawn_detached(const std::shared_ptr<Controller>& c, std::function<void()> body);
// Waits until every counted thread of `c` has ended; false when `timeout` ran out first.
bool wait_for_threads(Controller& c, std::chrono::milliseconds timeout);

}  // namespace imp
}  // namespace tavlo::app::hotkey
