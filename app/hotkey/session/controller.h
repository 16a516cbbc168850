// The dictation controller's state, one part of the application runtime. Start-up fills its
// once-set cells (application handle, start instant, push-to-talk binding, keyboard layout,
// state machine, and what the controller hands work to). Every thread the controller starts is
// counted among the runtime's threads and holds the Controller it was started from, so a test
// that installs a fresh runtime waits for them and never shares state with them.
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

#include "app/base/once_cell.h"
#include "app/base/threads.h"
#include "app/hotkey/session/hooks.h"
#include "app/hotkey/session/incremental_state.h"
#include "app/hotkey/session/ptt_binding.h"
#include "app/runtime/runtime.h"
#include "audio/capture.h"
#include "audio/input.h"
#include "core/state/machine.h"
#include "platform/clock.h"
#include "app/base/event_sink.h"
#include "platform/focused_value.h"
#include "platform/key_synth.h"
#include "platform/key_tap.h"
#include "platform/keyboard_layout.h"
#include "platform/pasteboard.h"
#include "platform/trust.h"
#include "platform/workspace.h"

namespace tavlo::app::hotkey {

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
  explicit Controller(runtime::Runtime& rt) : services(rt.services()), threads(rt.threads()) {}
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The runtime's services and threads (copies of its handles: a thread that outlives its
  // runtime still finds them).
  const runtime::Services services;
  base::Threads threads;

  // What the controller hands work to; start-up (or a test) sets them once.
  base::OnceCell<std::shared_ptr<SessionFinalizer>> finalizer_cell;
  base::OnceCell<std::shared_ptr<TypedCommandRunner>> typed_commands_cell;
  std::shared_ptr<SessionFinalizer> finalizer() const {
    const auto* f = finalizer_cell.get();
    return f ? *f : nullptr;
  }
  std::shared_ptr<TypedCommandRunner> typed_commands() const {
    const auto* r = typed_commands_cell.get();
    return r ? *r : nullptr;
  }

  // Filled once by start-up.
  base::OnceCell<std::shared_ptr<base::EventSink>> app_handle;
  base::OnceCell<std::chrono::nanoseconds> start_instant;
  base::OnceCell<PttBinding> ptt_binding;
  base::OnceCell<std::shared_ptr<const platform::KeyboardLayout>> keyboard_layout;
  // The state machine and its lock; none until start-up creates it.
  std::mutex machine_mu;
  std::optional<StateMachine> machine;

  // The key tap. A "chorded" flag is set when another key goes down while its key is held: the
  // press was a modifier (a capital letter, a shortcut, an AltGr character), not a tap or
  // push-to-talk.
  std::atomic<bool> ptt_down{false};
  std::atomic<bool> ptt_chorded{false};
  std::atomic<bool> ptt_used{false};
  std::mutex target_app_mu;
  std::optional<std::string> target_app;
  std::atomic<bool> left_command_down{false};
  std::atomic<bool> left_command_chorded{false};
  std::atomic<std::uint64_t> last_left_command_ms{0};
  std::atomic<bool> right_option_down{false};
  std::atomic<bool> right_option_chorded{false};
  std::atomic<bool> typed_armed{false};
  std::mutex typed_buffer_mu;
  std::string typed_buffer;
  std::atomic<std::uint64_t> typed_last_key_ms{0};
  // Capture sessions. The generation is changed and compared only under capture_mu.
  std::mutex capture_mu;
  std::unordered_map<SessionId, audio::CaptureHandle> captures;
  std::atomic<std::uint64_t> capture_generation{0};
  std::mutex starter_mu;
  std::unordered_map<SessionId, std::shared_ptr<OpenerLatch>> starters;
  std::atomic<SessionId> current_session{0};
  // Asks a running incremental pass to give up; shared with the speech engine's abortable decode.
  const std::shared_ptr<std::atomic<bool>> incremental_abort =
      std::make_shared<std::atomic<bool>>(false);
  std::mutex incremental_mu;
  std::optional<IncrementalState> incremental;  // the incremental state
  std::atomic<std::uint64_t> last_idle_ms{0};
  std::atomic<std::uint64_t> pill_generation{0};
  // Set when the runtime asks its threads to stop: the long-lived threads end.
  bool retired() const { return threads.stop_requested(); }
};

// The current runtime's Controller.
std::shared_ptr<Controller> controller();

// Start-up's once-set stores; the first value wins.
void store_app_handle(std::shared_ptr<base::EventSink> app);
void set_start_instant();
void store_ptt_binding(PttBinding binding);
void store_keyboard_layout(std::shared_ptr<const platform::KeyboardLayout> layout);
void store_finalizer(std::shared_ptr<SessionFinalizer> finalizer);
void store_typed_command_runner(std::shared_ptr<TypedCommandRunner> runner);
void create_state_machine();

// The application handle, or null before start-up stored it.
std::shared_ptr<base::EventSink> app_handle(const Controller& c);

// Milliseconds since the start instant; 0 before it was set.
std::uint64_t now_ms(const Controller& c);
std::uint64_t now_ms();

// The application the key tap saw in front at the last push-to-talk press, for
// readers elsewhere (cleanup pass, session record). Read under its own lock and never together
// with the worker locks.
std::optional<std::string> target_app();

// Writes one diagnostic line through the controller's log.
void log_line(const Controller& c, const std::string& line);

// Runs `body` on a counted thread of the runtime `c` belongs to; an escaping exception ends only
// that thread.
void spawn_detached(const std::shared_ptr<Controller>& c, std::function<void()> body);

}  // namespace imp
}  // namespace tavlo::app::hotkey
