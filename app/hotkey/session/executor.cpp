/*
 * Carries out the dictation machine's actions. handle_key_event steps the machine under machine_mu
 * and applies the returned actions. start_capture resets the incremental state and spawns an
 * opener registered in starters. open_microphone_thread files its capture only if
 * capture_generation still matches, and discard_capture bumps that generation. finaliser raises
 * the abort flag and hands the session to the installed finaliser. Shown pills bump
 * pill_generation, which idle_pill_after_done compares, and tick_thread sends a Tick every 100 ms.
 */
#include "app/hotkey/session/executor.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/hotkey/session/events.h"
#include "core/json/json.h"

namespace tavlo::app::hotkey::imp {
namespace {

using core::json::Json;
namespace sm = core::state::machine;

constexpr std::chrono::milliseconds kTickInterval{100};
constexpr std::chrono::milliseconds kDoneHold{1500};
constexpr std::uint64_t kTypedWindowIdleMs = 15'000;

// For example, a=3 and b=5 give 0 instead of wrapping.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A bar level as its shortest 32-bit decimal form, so that 0.1f is sent as 0.1.
double shortest(float level) {
  char buf[32];
  // to_chars on a float writes the shortest text that reads back as that float. Parsing it as a
  // double makes 0.1f go out as 0.1, not 0.10000000149.
  const auto res = std::to_chars(buf, buf + sizeof buf, level);
  return std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
}

// Ends a session whose finalisation nobody installed: the audio is dropped and the machine
// goes back to idle, so the key keeps working.
void finish_without_finalizer(const std::shared_ptr<Controller>& c, SessionId session) {
  // Waits for the opener first, so a capture it is still filing is not left behind.
  join_opener(*c, session);
  if (auto handle = take_capture(*c, session)) (void)std::move(*handle).stop();
  log_line(*c, "[kobu] no finalisation installed — session " + std::to_string(session) +
                   " dropped");
  // Reports the session finished so the machine can return to idle.
  handle_key_event(c, sm::SessionFinished{1, session});
}

void start_capture(const std::shared_ptr<Controller>& c,
                   const std::shared_ptr<base::EventSink>& app, SessionId session,
                   bool hands_free) {
  c->current_session = session;
  // Clears an abort raised by the previous session's finaliser, so this session's passes can run.
  c->incremental_abort->store(false);
  {
    std::lock_guard lock(c->incremental_mu);
    // A fresh state with boundary 0, replacing any earlier session's state.
    c->incremental = IncrementalState{"", {}, session, 0};
  }
  // Read before the opener starts. A discard after this point bumps the generation, and the opener
  // then drops its microphone.
  const std::uint64_t gen = c->capture_generation.load();
  const std::uint64_t request_ms = now_ms(*c);

  std::lock_guard lock(c->starter_mu);
  auto latch = std::make_shared<OpenerLatch>();
  // Filed before the opener can finish, since it removes its own entry under the same lock.
  c->starters[session] = latch;
  // The shared pointers are captured by value. Done refers to those copies, which live as long as
  // the closure.
  spawn_detached(c, [c, app, session, hands_free, gen, request_ms, latch] {
    struct Done {
      const std::shared_ptr<Controller>& c;
      SessionId session;
      const std::shared_ptr<OpenerLatch>& latch;
      // The latch is finished first, then the entry is erased only if it is still this latch.
      // join_opener may already have extracted it, or a later start may have filed a new latch.
      ~Done() {
        latch->finish();
        std::lock_guard lock(c->starter_mu);
        auto it = c->starters.find(session);
        if (it != c->starters.end() && it->second == latch) c->starters.erase(it);
      }
    } done{c, session, latch};
    open_microphone_thread(c, app, session, hands_free, gen, request_ms);
  });
}

void discard_capture(Controller& c, SessionId session) {
  std::optional<audio::CaptureHandle> handle;
  {
    std::lock_guard lock(c.capture_mu);
    // Bumped under capture_mu, so an opener holding the older generation discards its capture.
    c.capture_generation.fetch_add(1);
    if (auto node = c.captures.extract(session)) handle.emplace(std::move(node.mapped()));
  }
  // Stopped after capture_mu is released.
  if (handle) (void)std::move(*handle).stop();
}

// The body of a session's finaliser thread, its release time taken now.
std::function<void()> finaliser(const std::shared_ptr<Controller>& c,
                                const std::shared_ptr<base::EventSink>& app, SessionId session) {
  // The release time is taken on the stepping thread, not when the finaliser thread runs.
  const std::uint64_t release_ms = now_ms(*c);
  // Raised now so a running incremental pass can give up its decode.
  c->incremental_abort->store(true);
  return [c, app, session, release_ms] {
    if (auto finalizer = c->finalizer()) {
      finalizer->finalize_dictation(*app, session, release_ms);
    } else {
      finish_without_finalizer(c, session);
    }
  };
}

void set_pill(const std::shared_ptr<Controller>& c,
              const std::shared_ptr<base::EventSink>& app, sm::PillState state) {
  const auto name = pill_for(state);
  if (!name) return;
  const std::uint64_t generation = emit_pill_state(*c, *app, *name);
  // Only the done pill schedules a return to idle.
  if (*name == pill::kDone) {
    spawn_detached(c, [c, app, generation] { idle_pill_after_done(c, app, generation); });
  }
}

}  // namespace

void handle_key_event(const Event& event) { handle_key_event(controller(), event); }

void handle_key_event(const std::shared_ptr<Controller>& c, const Event& event) {
  auto app = app_handle(*c);
  // Events are dropped until start-up has stored the handle.
  if (!app) return;
  sm::Actions actions;
  {
    std::lock_guard lock(c->machine_mu);
    if (!c->machine) return;
    const bool was_idle = c->machine->is_idle();
    actions = c->machine->step(event);
    // Recorded only on a transition into idle, not on every idle step.
    if (!was_idle && c->machine->is_idle()) c->last_idle_ms = now_ms(*c);
  }
  // A finaliser starts once the rest of the step is carried out: the pill it shows when it
  // ends (idle, done) must never overtake the "transcribing" of the step that started it.
  std::vector<std::function<void()>> finalisers;
  for (const auto& action : actions) {
    // Deferred here. apply_action's own branch spawns it at once when apply_action is called
    // directly.
    if (const auto* stop = std::get_if<Action::StopCaptureAndFinalize>(&action.value))
      finalisers.push_back(finaliser(c, app, stop->session));
    else
      apply_action(c, app, action);
  }
  for (auto& body : finalisers) spawn_detached(c, std::move(body));
}

void apply_action(const std::shared_ptr<Controller>& c,
                  const std::shared_ptr<base::EventSink>& app, const Action& action) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Action::StartCapture>) {
          start_capture(c, app, a.session, a.hands_free);
        } else if constexpr (std::is_same_v<A, Action::StopCaptureAndFinalize>) {
          spawn_detached(c, finaliser(c, app, a.session));
        } else if constexpr (std::is_same_v<A, Action::DiscardCapture>) {
          discard_capture(*c, a.session);
        } else if constexpr (std::is_same_v<A, Action::SetPill>) {
          set_pill(c, app, a.pill);
        } else if constexpr (std::is_same_v<A, Action::IncrementalPass>) {
          // Without an installed finaliser, the pass is skipped.
          if (auto finalizer = c->finalizer()) {
            const SessionId session = a.session;
            spawn_detached(c, [finalizer, session] { finalizer->incremental_pass(session); });
          }
        }
        // Transcribe and WarnTimeLimit need nothing here.
      },
      action.value);
}

void open_microphone_thread(const std::shared_ptr<Controller>& c,
                            std::shared_ptr<base::EventSink> app, SessionId session,
                            bool hands_free, std::uint64_t gen, std::uint64_t request_ms) {
  audio::BarsCallback on_bars = [app](const audio::Bars& bars) {
    Json levels = Json::array();
    for (float b : bars) levels.push_back(shortest(b));
    (void)app->emit(base::Window::Overlay, event::kWaveform, Json{{"bars", std::move(levels)}});
  };
  // On failure nothing is filed, so take_capture later finds no capture for this session.
  auto started = audio::start(std::move(on_bars), runtime::microphone());
  if (!started) {
    log_line(*c, "[kobu] mic capture failed to start (real device error) at " +
                     std::to_string(now_ms(*c)) + "ms: " + started.error());
    return;
  }

  std::optional<audio::CaptureHandle> replaced;
  bool filed = false;
  {
    std::lock_guard lock(c->capture_mu);
    // A changed generation means the session was discarded while the device opened.
    if (c->capture_generation.load() == gen) {
      // A capture already filed for the same session is replaced, and it is stopped once the lock
      // is released.
      if (auto node = c->captures.extract(session)) replaced.emplace(std::move(node.mapped()));
      c->captures.emplace(session, std::move(*started));
      filed = true;
    }
  }
  // Stopping a capture joins its thread: never under the slot's lock.
  replaced.reset();
  if (!filed) {
    (void)std::move(*started).stop();
    log_line(*c, "[kobu] mic opened for an abandoned tap — discarded");
    return;
  }
  const std::uint64_t now = now_ms(*c);
  log_line(*c, "[kobu] mic device opened at " + std::to_string(now) + "ms (" +
                   std::to_string(saturating_sub(now, request_ms)) + "ms after request)");
  // The listening pill appears only now, which is why pill_for gives none for the listening
  // states.
  emit_pill_state(*c, *app, hands_free ? pill::kLocked : pill::kRecording);
}

void idle_pill_after_done(const std::shared_ptr<Controller>& c,
                          std::shared_ptr<base::EventSink> app, std::uint64_t generation) {
  c->services.sleeper->sleep_for(kDoneHold);
  // For example, done is shown as generation 7. If no other pill came during the 1.5 s, the count
  // is still 7 and idle follows.
  if (c->pill_generation.load() == generation) emit_pill_state(*c, *app, pill::kIdle);
}

void tick_once(const std::shared_ptr<Controller>& c) {
  handle_key_event(c, sm::Tick{now_ms(*c)});
  if (!c->typed_armed.load()) return;
  // Last key at 10,000 ms: at 25,000 the window stays armed, and at 25,001 (15,001 ms idle) it is
  // disarmed.
  if (saturating_sub(now_ms(*c), c->typed_last_key_ms.load()) <= kTypedWindowIdleMs) return;
  log_line(*c, "[kobu] typed-command window abandoned, disarming");
  c->typed_armed = false;
  emit_typed_armed(*c, false);
  std::lock_guard lock(c->typed_buffer_mu);
  c->typed_buffer.clear();
}

void tick_thread(const std::shared_ptr<Controller>& c) {
  while (!c->retired()) {
    c->services.sleeper->sleep_for(kTickInterval);
    // Checked again after the sleep, so a retired controller sends no further Tick.
    if (c->retired()) break;
    tick_once(c);
  }
}

void spawn_tick_thread() {
  auto c = controller();
  spawn_detached(c, [c] { tick_thread(c); });
}

void join_opener(Controller& c, SessionId session) {
  std::shared_ptr<OpenerLatch> latch;
  {
    std::lock_guard lock(c.starter_mu);
    // Extracting removes the entry, so a second join for the session finds none and returns at
    // once.
    if (auto node = c.starters.extract(session)) latch = std::move(node.mapped());
  }
  // Waited on outside starter_mu, because the opener's Done locks it to remove its entry.
  if (latch) latch->wait();
}

std::optional<audio::CaptureHandle> take_capture(Controller& c, SessionId session) {
  std::lock_guard lock(c.capture_mu);
  auto node = c.captures.extract(session);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<IncrementalState> take_incremental_state(Controller& c) {
  std::lock_guard lock(c.incremental_mu);
  // Leaves the slot empty, so a pass that finishes later finds no state and drops its result.
  return std::exchange(c.incremental, std::nullopt);
}

}  // namespace tavlo::app::hotkey::imp
