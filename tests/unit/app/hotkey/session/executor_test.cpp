// The action executor, driven through handle_key_event and apply_action on the test's thread.
#include "app/hotkey/session/executor.h"

#include <gtest/gtest.h>

#include "tests/integration/controller/controller_harness.h"
#include "tests/support/eventually.h"

namespace tavlo::app::hotkey::testing {
namespace {

using tavlo::test::eventually;

using Action = sm::Action;

// Builds key edges from the hold key at the given millisecond timestamp.
sm::Event down(std::uint64_t at) { return sm::Key{sm::KeyEdge::Down, sm::KeySource::Hold, at}; }
sm::Event up(std::uint64_t at) { return sm::Key{sm::KeyEdge::Up, sm::KeySource::Hold, at}; }

// Actions that show a pill, or nothing, on the caller's thread.
TEST(ApplyActionTest, PillsAndActionsThatDoNothing) {
  ControllerHarness h;
  // Each row is an action and the pills it should show. Both listening states show none, an
  // out-of-range value 7 shows "error", and Transcribe and WarnTimeLimit emit nothing on this
  // thread.
  const std::pair<Action, std::vector<std::string>> table[] = {
      {Action::SetPill{sm::PillState::Idle}, {"idle"}},
      {Action::SetPill{sm::PillState::ListeningHold}, {}},
      {Action::SetPill{sm::PillState::ListeningHandsFree}, {}},
      {Action::SetPill{sm::PillState::Transcribing}, {"transcribing"}},
      {Action::SetPill{sm::PillState::Cancelled}, {"cancelled"}},
      {Action::SetPill{static_cast<sm::PillState>(7)}, {"error"}},
      {Action::Transcribe{1}, {}},
      {Action::WarnTimeLimit{}, {}},
  };
  for (const auto& [action, pills] : table) {
    // Clearing per row makes the pills and the event count reflect this action alone.
    h.sink->clear();
    imp::apply_action(h.c, h.sink, action);
    EXPECT_EQ(h.pills(), pills) << action.tag();
    // The event count matches the pill count, so these actions emit no other events.
    EXPECT_EQ(h.sink->events().size(), pills.size());
  }
  EXPECT_EQ(h.starters(), 0u);
  EXPECT_EQ(h.captures(), 0u);
}

// Each pass lacks one prerequisite: the first has a state machine but no handle, the second a
// handle but no machine. Both drop the key events with no capture, stream, event or finaliser
// call.
TEST(HandleKeyEventTest, DroppedUntilTheMachineAndTheHandleExist) {
  for (const bool has_handle : {false, true}) {
    HarnessOptions o;
    o.store_app_handle = has_handle;
    o.create_state_machine = !has_handle;
    ControllerHarness h(o);
    imp::handle_key_event(down(1000));
    imp::handle_key_event(up(2000));
    EXPECT_EQ(h.starters() + h.captures(), 0u);
    EXPECT_EQ(h.mic->open_streams(), 0);
    EXPECT_TRUE(h.sink->events().empty());
    EXPECT_TRUE(h.finalizer->calls().empty());
  }
}

// last_idle_ms is set only on a transition into idle, to the tick's time.
TEST(HandleKeyEventTest, LastIdleChangesOnlyOnTheWayIntoIdle) {
  ControllerHarness h;
  h.clock->advance(5s);
  imp::handle_key_event(sm::Tick{imp::now_ms(*h.c)});
  EXPECT_EQ(h.c->last_idle_ms.load(), 0u);  // ticks while idle change nothing

  const auto start = imp::now_ms(*h.c);
  imp::handle_key_event(down(start));
  ASSERT_TRUE(h.wait_for_pill("recording"));
  h.clock->advance(50ms);
  // A 50 ms tap leaves the machine waiting for a second tap, so last_idle_ms stays 0.
  imp::handle_key_event(up(start + 50));  // a short tap: waiting for a second tap, not idle
  EXPECT_EQ(h.c->last_idle_ms.load(), 0u);
  h.clock->advance(400ms);
  imp::handle_key_event(sm::Tick{imp::now_ms(*h.c)});  // the second-tap window lapses
  // The tick falls 450 ms after start (50 + 400). The lapse moves the machine into idle, and that
  // time is recorded.
  EXPECT_EQ(h.c->last_idle_ms.load(), start + 450);
  h.clock->advance(1s);
  imp::handle_key_event(sm::Tick{imp::now_ms(*h.c)});
  // A later tick while already idle keeps the recorded time.
  EXPECT_EQ(h.c->last_idle_ms.load(), start + 450);
}

// Hands every event on, and runs a check at the moment one pill is shown.
class PillCheckSink final : public base::EventSink {
 public:
  // Forwards every event to the recording sink, but first runs `check_` synchronously when the
  // chosen pill passes. The check therefore sees the state at the exact moment that pill is
  // emitted.
  PillCheckSink(std::shared_ptr<tavlo::test::RecordingEventSink> inner, std::string pill,
                std::function<void()> check)
      : inner_(std::move(inner)), pill_(std::move(pill)), check_(std::move(check)) {}
  bool emit(base::Window window, std::string_view event, const core::json::Json& payload) override {
    if (event == event::kPillState && payload["state"] == pill_) check_();
    return inner_->emit(window, event, payload);
  }

 private:
  std::shared_ptr<tavlo::test::RecordingEventSink> inner_;
  std::string pill_;
  std::function<void()> check_;
};

// A finaliser that ends at once (no speech engine, say) shows idle or done: were it started
// before the step that ends the session shows "transcribing", it could show its pill first and
// leave "transcribing" on screen with nothing under way.
TEST(HandleKeyEventTest, TheFinaliserStartsOnlyOnceTheTranscribingPillIsShown) {
  HarnessOptions o;
  o.store_app_handle = false;
  ControllerHarness h(o);
  std::optional<std::size_t> threads_then, finalised_then;
  imp::store_app_handle(std::make_shared<PillCheckSink>(h.sink, "transcribing", [&] {
    // Records how many runtime threads run and how many finaliser calls have been made while
    // "transcribing" is being sent.
    threads_then = (*h.runtime)->threads().running();
    finalised_then = h.finalizer->calls().size();
  }));
  imp::handle_key_event(down(1000));
  ASSERT_TRUE(h.wait_for_pill("recording"));
  // Waiting here for the capture opener's thread ensures a later zero thread count reflects the
  // finaliser alone.
  ASSERT_TRUE(h.runtime->wait_for_threads(10s));  // the opener is done: no thread runs now
  h.clock->advance(1s);
  imp::handle_key_event(up(2000));
  ASSERT_TRUE(h.finalizer->wait_for_calls(1));
  ASSERT_TRUE(h.wait_for_pill("done"));
  // The finaliser had neither started nor ended while "transcribing" was shown.
  EXPECT_EQ(threads_then, 0u);
  EXPECT_EQ(finalised_then, 0u);
  EXPECT_EQ(h.pills(), (std::vector<std::string>{"recording", "transcribing", "done"}));
}

// Seeds stale incremental state and a raised abort flag, then checks that pressing the key clears
// both for session 1.
TEST(StartCaptureTest, ResetsTheIncrementalStateAndAbortFlagForTheNewSession) {
  ControllerHarness h;
  {
    std::lock_guard lock(h.c->incremental_mu);
    h.c->incremental = IncrementalState{"old text", {{"x", 0, 10}}, 99, 16000};
  }
  h.c->incremental_abort->store(true);
  imp::handle_key_event(down(1000));
  EXPECT_EQ(h.c->current_session.load(), 1u);
  EXPECT_FALSE(h.c->incremental_abort->load());
  {
    std::lock_guard lock(h.c->incremental_mu);
    EXPECT_EQ(h.c->incremental, (IncrementalState{"", {}, 1, 0}));
  }
  ASSERT_TRUE(h.wait_for_pill("recording"));
  h.clock->advance(1s);
  imp::handle_key_event(up(2000));
  ASSERT_TRUE(h.finalizer->wait_for_calls(1));
  // The finaliser saw the abort flag set, so ending the session raises it again after the start
  // cleared it.
  EXPECT_TRUE(h.finalizer->calls()[0].abort_was_set);
  EXPECT_EQ(imp::take_incremental_state(*h.c)->session, 1u);
  // take_incremental_state hands the state over once; a second call returns nothing.
  EXPECT_FALSE(imp::take_incremental_state(*h.c));
}

// The four ticks straddle 8,000 and 12,000 ms and yield exactly two passes, both for session 1.
// Because they run on the finaliser's thread, the test polls with eventually.
TEST(IncrementalPassTest, HandedToTheFinalizerOnItsOwnThread) {
  ControllerHarness h;
  imp::handle_key_event(down(0));
  imp::handle_key_event(sm::Tick{7'999});
  imp::handle_key_event(sm::Tick{8'000});
  imp::handle_key_event(sm::Tick{11'999});
  imp::handle_key_event(sm::Tick{12'000});
  ASSERT_TRUE(eventually([&] { return h.finalizer->passes().size() == 2; }));
  EXPECT_EQ(h.finalizer->passes(), (std::vector<SessionId>{1, 1}));
}

TEST(MicFailureTest, LoggedWithoutAPillAndTheSessionGoesOnWithoutAudio) {
  HarnessOptions o;
  o.mic.device_present = false;
  ControllerHarness h(o);
  h.clock->advance(2s);
  imp::handle_key_event(down(imp::now_ms(*h.c)));
  // The starter count returns to zero once the capture fails to start.
  ASSERT_TRUE(eventually([&] { return h.starters() == 0; }));
  // The log line carries the fake clock's time, 2000 ms, and the device error.
  EXPECT_TRUE(h.logs->contains_prefix(
      "[kobu] mic capture failed to start (real device error) at 2000ms: no default input device"));
  EXPECT_TRUE(h.pills().empty());
  h.clock->advance(1s);
  imp::handle_key_event(up(3000));
  ASSERT_TRUE(h.finalizer->wait_for_calls(1));
  // The session still ends through the finaliser, which is told there was no capture.
  EXPECT_FALSE(h.finalizer->calls()[0].had_capture);
  ASSERT_TRUE(h.wait_for_pill("done"));
}

// Without a finalisation installed the session still ends, so the key keeps working.
TEST(NoFinalizerTest, SessionEndsIdleAndTheCaptureIsStopped) {
  ControllerHarness h;
  // A runtime of its own on the same desktop, whose controller was given no finalisation.
  std::optional<app::runtime::ScopedRuntime> inner(std::in_place, h.c->services);
  auto c = imp::controller();
  c->app_handle.set(h.sink);
  imp::create_state_machine();
  imp::handle_key_event(down(0));
  ASSERT_TRUE(h.wait_for_pill("recording"));
  imp::handle_key_event(up(1000));
  ASSERT_TRUE(h.wait_for_pill("idle"));
  EXPECT_TRUE(eventually([&] { return h.mic->open_streams() == 0; }));
  {
    std::lock_guard lock(c->machine_mu);
    EXPECT_TRUE(c->machine->is_idle());
  }
  (*inner)->threads().request_stop();
  EXPECT_TRUE(inner->wait_for_threads(10s));
  c.reset();
  inner.reset();
}

// Pressing and releasing right Option arms the typed window, and "a" is typed into it. A tick at
// exactly 15,000 ms keeps it armed; 1 ms later it disarms, logs once, empties the buffer and emits
// the second typed-armed event, false.
TEST(TickTest, AbandonedTypedWindowClosesOnlyAfterMoreThanFifteenSeconds) {
  ControllerHarness h;
  h.clock->advance(1s);
  imp::on_key_event(h.c, {platform::KeyEventType::FlagsChanged, key::kRightOption,
                          platform::flag::kRightOptionKey});
  imp::on_key_event(h.c, {platform::KeyEventType::FlagsChanged, key::kRightOption, 0});
  imp::on_key_event(h.c, {platform::KeyEventType::KeyDown, key::kA, 0});
  h.clock->advance(15'000ms);
  imp::tick_once(h.c);
  EXPECT_TRUE(h.c->typed_armed);
  h.clock->advance(1ms);
  imp::tick_once(h.c);
  EXPECT_FALSE(h.c->typed_armed);
  EXPECT_EQ(h.logs->count("[kobu] typed-command window abandoned, disarming"), 1u);
  std::lock_guard lock(h.c->typed_buffer_mu);
  EXPECT_EQ(h.c->typed_buffer, "");
  const auto armed = h.sink->named(event::kTypedArmed);
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed[1].payload, false);
}

}  // namespace
}  // namespace tavlo::app::hotkey::testing
