// The controller end to end on the simulated desktop: the user's keys go through the tap
// thread, the tick thread runs on the manual clock, the microphone is the simulated input.
#include <gtest/gtest.h>

#include <set>

#include "tests/integration/controller/controller_harness.h"
#include "tests/support/eventually.h"

namespace tavlo::app::hotkey::testing {
namespace {

using tavlo::test::eventually;

class ControllerTest : public ::testing::Test {
 protected:
  explicit ControllerTest(HarnessOptions options = {}) : h(std::move(options)) {}

  void SetUp() override {
    editor = h.desktop->add_app("com.example.editor", "Editor");
    h.start_tap();
    h.start_ticks();
    ASSERT_TRUE(h.clock->wait_for_sleepers(1));  // the tick thread is in its first sleep
    h.clock->advance(10s);  // well away from the start, so that no gap is measured from 0
  }

  // Holds the key for `d`, once the microphone is open when `open` says so.
  void hold_for(std::chrono::milliseconds d, bool open = true) {
    const auto pills = h.pills().size();
    ASSERT_TRUE(h.desktop->press(key::kFn));
    if (open) {
      ASSERT_TRUE(h.wait_for_pills(pills + 1));
    }
    h.clock->advance(d);
    ASSERT_TRUE(h.desktop->release(key::kFn));
  }

  ControllerHarness h;
  platform::ProcessId editor = 0;
};

TEST_F(ControllerTest, HoldRecordsThenFinalisesAndTheDonePillFallsBackToIdle) {
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.wait_for_pill("recording"));
  EXPECT_EQ(h.captures(), 1u);
  EXPECT_EQ(imp::target_app(), "com.example.editor");
  EXPECT_TRUE(h.logs->contains_prefix("[kobu] mic device opened at 10000ms ("));
  ASSERT_TRUE(h.mic->wait_for_frames(1600, 10s));  // some audio arrives
  // The capture's levels reach the overlay as six bars.
  ASSERT_TRUE(h.sink->wait_for_count(event::kWaveform, 1));
  const auto wave = h.sink->named(event::kWaveform)[0];
  EXPECT_EQ(wave.window, "kobu_bar");
  ASSERT_EQ(wave.payload.size(), 1u);
  ASSERT_EQ(wave.payload["bars"].size(), 6u);
  for (const auto& bar : wave.payload["bars"]) EXPECT_TRUE(bar.is_number() && bar >= 0 && bar <= 1);

  h.clock->advance(800ms);
  ASSERT_TRUE(h.desktop->release(key::kFn));
  ASSERT_TRUE(h.finalizer->wait_for_calls(1));
  const auto call = h.finalizer->calls()[0];
  EXPECT_EQ(call.session, 1u);
  EXPECT_EQ(call.release_ms, 10'800u);
  EXPECT_TRUE(call.had_capture);
  ASSERT_TRUE(h.wait_for_pill("done"));
  EXPECT_EQ(h.pills(), (std::vector<std::string>{"recording", "transcribing", "done"}));
  EXPECT_EQ(h.mic->open_streams(), 0);
  EXPECT_EQ(h.starters(), 0u);  // the opener removed its own entry

  // The return to idle sleeps beside the tick thread; 1499 ms are not enough.
  ASSERT_TRUE(h.clock->wait_for_sleepers(2));
  h.clock->advance(1499ms);
  EXPECT_TRUE(h.clock->wait_for_sleepers(2));
  EXPECT_EQ(h.pills().size(), 3u);
  h.clock->advance(1ms);
  ASSERT_TRUE(h.wait_for_pills(4));
  EXPECT_EQ(h.pills().back(), "idle");
}

TEST_F(ControllerTest, ANewPressWithinOneAndAHalfSecondsKeepsItsPill) {
  hold_for(500ms);
  ASSERT_TRUE(h.wait_for_pill("done"));
  ASSERT_TRUE(h.clock->wait_for_sleepers(2));
  h.clock->advance(300ms);
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.wait_for_pills(4));  // ... done, recording
  // A pill counts once it has been sent: wait for the count, not only the event.
  ASSERT_TRUE(eventually([&] { return h.c->pill_generation.load() == 4; }));
  h.clock->advance(1500ms);           // the pending idle wakes and finds a newer pill
  ASSERT_TRUE(eventually([&] { return h.clock->sleepers() == 1; }));  // only the tick thread
  EXPECT_EQ(h.pills(), (std::vector<std::string>{"recording", "transcribing", "done", "recording"}));
}

TEST_F(ControllerTest, ShortTapDiscardsItsCaptureAndASecondTapLocks) {
  // Tap: the device opens, then a release before 200 ms drops the audio at once.
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.wait_for_pill("recording"));
  h.clock->advance(150ms);
  ASSERT_TRUE(h.desktop->release(key::kFn));
  EXPECT_EQ(h.captures(), 0u);
  EXPECT_EQ(h.mic->open_streams(), 0);  // stopped on the tap thread, before release returned
  EXPECT_EQ(h.pills(), (std::vector<std::string>{"recording", "idle"}));

  // A second press within 350 ms starts hands-free dictation: "locked", not "recording".
  h.clock->advance(200ms);
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.wait_for_pill("locked"));
  ASSERT_TRUE(h.desktop->release(key::kFn));
  h.clock->advance(3s);
  EXPECT_TRUE(h.finalizer->calls().empty());  // releasing does not end hands-free dictation

  // Two presses 350 ms apart end it, at the second one's release.
  hold_for(50ms, false);
  h.clock->advance(300ms);
  ASSERT_TRUE(h.desktop->press(key::kFn));
  EXPECT_TRUE(h.finalizer->calls().empty());
  ASSERT_TRUE(h.desktop->release(key::kFn));
  ASSERT_TRUE(h.finalizer->wait_for_calls(1));
  EXPECT_EQ(h.finalizer->calls()[0].session, 2u);
  EXPECT_TRUE(h.finalizer->calls()[0].had_capture);
  ASSERT_TRUE(h.wait_for_pill("done"));
  EXPECT_EQ(h.pills(),
            (std::vector<std::string>{"recording", "idle", "locked", "transcribing", "done"}));
}

TEST_F(ControllerTest, TapReleasedBeforeTheDeviceOpensIsDiscardedWithoutARecordingPill) {
  h.gate->close_gate();
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.gate->wait_for_arrivals(1));  // the opener waits for the device
  h.clock->advance(100ms);
  ASSERT_TRUE(h.desktop->release(key::kFn));
  EXPECT_EQ(h.pills(), std::vector<std::string>{"idle"});

  h.gate->open_gate();
  ASSERT_TRUE(h.logs->wait_for("[kobu] mic opened for an abandoned tap — discarded"));
  ASSERT_TRUE(eventually([&] { return h.starters() == 0; }));
  EXPECT_EQ(h.captures(), 0u);
  EXPECT_EQ(h.mic->open_streams(), 0);
  EXPECT_EQ(h.pills(), std::vector<std::string>{"idle"});

  // The tap's second-tap window lapses on a tick; the key then works as before.
  h.clock->advance(400ms);
  ASSERT_TRUE(h.wait_for_pills(2));
  h.clock->advance(600ms);  // past the key's 500 ms of deafness
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.wait_for_pill("recording"));
}

TEST_F(ControllerTest, LongDictationRunsIncrementalPassesFromTheTickThread) {
  ASSERT_TRUE(h.desktop->press(key::kFn));
  ASSERT_TRUE(h.wait_for_pill("recording"));
  for (int i = 0; i < 90; ++i) {  // 9 s in 100 ms steps, one tick each
    ASSERT_TRUE(h.clock->wait_for_sleepers(1));
    const auto begun = h.clock->sleeps_begun();
    h.clock->advance(100ms);
    ASSERT_TRUE(h.clock->wait_for_sleeps_begun(begun + 1));
  }
  ASSERT_TRUE(eventually([&] { return !h.finalizer->passes().empty(); }));
  EXPECT_EQ(h.finalizer->passes()[0], 1u);
  ASSERT_TRUE(h.desktop->release(key::kFn));
  ASSERT_TRUE(h.finalizer->wait_for_calls(1));
}

TEST_F(ControllerTest, TypedCommandOnTheSimulatedDesktop) {
  ASSERT_TRUE(h.desktop->tap(key::kRightOption));
  for (auto k : {key::kA, key::kB, key::kC, key::kDelete}) ASSERT_TRUE(h.desktop->tap(k));
  ASSERT_TRUE(h.desktop->tap(key::kRightOption));
  EXPECT_EQ(h.typed->runs(), std::vector<std::string>{"ab"});
  EXPECT_EQ(h.desktop->field_text(editor), "ab");  // the keys also reached the editor

  // Left Command twice, 350 ms apart, toggles the quick entry; 351 ms apart does not.
  ASSERT_TRUE(h.desktop->tap(key::kLeftCommand));
  h.clock->advance(350ms);
  ASSERT_TRUE(h.desktop->tap(key::kLeftCommand));
  h.clock->advance(1s);
  ASSERT_TRUE(h.desktop->tap(key::kLeftCommand));
  h.clock->advance(351ms);
  ASSERT_TRUE(h.desktop->tap(key::kLeftCommand));
  EXPECT_EQ(h.sink->named(event::kQuickEntryToggle).size(), 1u);

  // An armed window left alone closes on the first tick after 15 s.
  ASSERT_TRUE(h.desktop->tap(key::kRightOption));
  for (int i = 0; i < 151; ++i) {
    ASSERT_TRUE(h.clock->wait_for_sleepers(1));
    const auto begun = h.clock->sleeps_begun();
    h.clock->advance(100ms);
    ASSERT_TRUE(h.clock->wait_for_sleeps_begun(begun + 1));
    if (i < 149) {
      ASSERT_TRUE(h.c->typed_armed) << i;
    }
  }
  EXPECT_FALSE(h.c->typed_armed);
  EXPECT_EQ(h.typed->runs().size(), 1u);
}

class BeforeStartUpTest : public ControllerTest {
 protected:
  static HarnessOptions without_handle() {
    HarnessOptions o;
    o.store_app_handle = false;
    return o;
  }
  BeforeStartUpTest() : ControllerTest(without_handle()) {}
};

TEST_F(BeforeStartUpTest, NoEventBeforeTheApplicationHandleExists) {
  auto everything = [&] {
    ASSERT_TRUE(h.desktop->tap(key::kEscape));
    hold_for(800ms, false);
    ASSERT_TRUE(h.desktop->tap(key::kRightOption));
    ASSERT_TRUE(h.desktop->tap(key::kA));
    h.clock->advance(100ms);
    ASSERT_TRUE(h.desktop->tap(key::kLeftCommand));
    h.clock->advance(100ms);
    ASSERT_TRUE(h.desktop->tap(key::kLeftCommand));
    ASSERT_TRUE(h.desktop->tap(key::kRightOption));
    h.clock->advance(1s);
  };
  everything();
  EXPECT_TRUE(h.sink->events().empty());
  EXPECT_EQ(h.mic->open_streams(), 0);  // the machine never saw the key
  EXPECT_TRUE(h.finalizer->calls().empty());
  EXPECT_EQ(h.typed->runs(), std::vector<std::string>{"a"});

  // The same keys once the handle exists: every kind of event arrives.
  imp::store_app_handle(h.sink);
  everything();
  ASSERT_TRUE(h.wait_for_pill("done"));
  const auto names = [&] {
    std::set<std::string> n;
    for (const auto& e : h.sink->events()) n.insert(e.event);
    return n;
  }();
  for (std::string_view e : {event::kGlobalEscape, event::kPillState, event::kTypedArmed,
                        event::kQuickEntryToggle})
    EXPECT_TRUE(names.count(std::string(e))) << e;
}

class UntrustedTest : public ::testing::Test {
 protected:
  ControllerHarness h;
};

TEST_F(UntrustedTest, TapWaitsForTrustThenRuns) {
  h.desktop->set_trusted(false);
  imp::spawn_event_tap_thread();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.clock->wait_for_sleeps_begun(i + 1));
    h.clock->advance(500ms);
  }
  EXPECT_FALSE(h.desktop->press(key::kFn));  // no tap yet
  h.desktop->set_trusted(true);
  h.clock->advance(500ms);
  ASSERT_TRUE(h.desktop->wait_for_tap());
  EXPECT_EQ(h.logs->count("[kobu] Accessibility present — creating global Fn tap"), 1u);
  EXPECT_EQ(h.desktop->tap_enables(), 1);
}

TEST_F(UntrustedTest, RefusedTapEndsTheThreadWithItsLogLine) {
  h.desktop->fail_tap_creation(true);
  imp::spawn_event_tap_thread();
  ASSERT_TRUE(h.runtime->wait_for_threads(10s));
  EXPECT_TRUE(h.logs->contains_prefix("[kobu] the key tap could not be created despite Accessibility ("));
  EXPECT_FALSE(h.desktop->press(key::kFn));
}

// The tap is one of the controller's services and its callback reaches the controller: once
// the tap is closed and the runtime has ended, neither may keep the other alive, or every
// replaced controller would keep its desktop (an X connection, a clipboard thread) for good.
TEST(ControllerLifetime, AClosedTapAndAnEndedRuntimeLetGoOfTheControllerAndTheDesktop) {
  std::weak_ptr<imp::Controller> controller;
  std::weak_ptr<platform::SimulatedDesktop> desktop;
  {
    ControllerHarness h;
    h.start_tap();
    ASSERT_TRUE(h.desktop->tap(key::kEscape));  // an event through the callback
    controller = h.c;
    desktop = h.desktop;
  }
  EXPECT_TRUE(controller.expired());
  EXPECT_TRUE(desktop.expired());
}

}  // namespace
}  // namespace tavlo::app::hotkey::testing
