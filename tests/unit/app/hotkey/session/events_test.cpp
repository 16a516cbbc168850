// Pill states and the dictation controller's small emitters.
#include "app/hotkey/session/events.h"

#include <gtest/gtest.h>

#include "tests/integration/controller/controller_harness.h"

namespace tavlo::app::hotkey::testing {
namespace {

using core::json::Json;
using PS = sm::PillState;

// Values 1 and 2 yield no pill name. Anything outside the known range, such as 255, falls back to
// "error".
TEST(PillForTest, SetPillValuesMapToNames) {
  const std::pair<int, std::optional<std::string_view>> table[] = {
      {0, "idle"}, {1, std::nullopt}, {2, std::nullopt}, {3, "transcribing"},
      {4, "done"}, {5, "cancelled"},  {6, "error"},      {255, "error"},
  };
  for (const auto& [value, name] : table) {
    // Streaming `value` into the assertion labels which row failed.
    EXPECT_EQ(pill_for(static_cast<PS>(value)), name) << value;
  }
}

// With delivery switched off, emit_pill_state still logs and returns a rising generation: 1, then
// 2. The recording sink keeps the events anyway.
TEST(EmitPillStateTest, LogsSendsAndCountsEvenWhenTheOverlayIsMissing) {
  ControllerHarness h;
  h.sink->set_delivering(false);
  EXPECT_EQ(imp::emit_pill_state(*h.sink, "recording"), 1u);
  EXPECT_EQ(imp::emit_pill_state(*h.sink, "done"), 2u);
  EXPECT_EQ(h.logs->count("[kobu] pill -> recording"), 1u);
  EXPECT_EQ(h.logs->count("[kobu] pill -> done"), 1u);
  const auto events = h.sink->events();
  ASSERT_EQ(events.size(), 2u);
  // Pill events go to the bar window under one event name, with payload {"state": name}.
  EXPECT_EQ(events[0].window, "kobu_bar");
  EXPECT_EQ(events[0].event, "kobu://flowbar/state");
  EXPECT_EQ(core::json::compact(events[0].payload), R"({"state":"recording"})");

  // The demo emitter sends the same pill event but leaves the generation at 2 and writes no log
  // line.
  emit_demo_pill_state(*h.sink, "idle");  // same event, not logged, not counted
  EXPECT_EQ(h.c->pill_generation.load(), 2u);
  EXPECT_EQ(h.logs->count("[kobu] pill -> idle"), 0u);
  EXPECT_EQ(h.pills(), (std::vector<std::string>{"recording", "done", "idle"}));
}

// "done", then maybe another pill, then 1.5 s: idle follows unless a counted pill came.
struct IdleAfterDoneCase {
  const char* name;
  // Runs after the waiter is asleep and before the 1.5 s elapse.
  std::function<void(base::EventSink&)> between;
  bool idle_follows;
  friend void PrintTo(const IdleAfterDoneCase& c, std::ostream* os) {
    *os << c.name << (c.idle_follows ? " (idle follows)" : " (no idle)");
  }
};

class IdleAfterDoneTest : public ::testing::TestWithParam<IdleAfterDoneCase> {};

// The waiter sleeps on the fake clock. wait_for_sleepers(1) makes sure it is asleep before
// `between` runs. After 1499 ms it still sleeps; 1 ms more reaches 1500 ms and wakes it. It shows
// idle only if no counted pill has replaced the generation returned for "done".
TEST_P(IdleAfterDoneTest, ReturnsToIdleUnlessAnotherPillCame) {
  ControllerHarness h;
  const auto generation = imp::emit_pill_state(*h.sink, "done");
  std::thread waiter([&] { imp::idle_pill_after_done(h.c, h.sink, generation); });
  ASSERT_TRUE(h.clock->wait_for_sleepers(1));
  GetParam().between(*h.sink);
  h.clock->advance(1499ms);
  EXPECT_EQ(h.clock->sleepers(), 1u);  // still waiting
  h.clock->advance(1ms);
  waiter.join();
  const auto pills = h.pills();
  ASSERT_FALSE(pills.empty());
  EXPECT_EQ(pills.back() == "idle", GetParam().idle_follows);
}

// The demo pill does not bump the generation, so idle still follows it, unlike a counted
// "recording" or "error".
INSTANTIATE_TEST_SUITE_P(
    Between, IdleAfterDoneTest,
    ::testing::Values(
        IdleAfterDoneCase{"nothing", [](base::EventSink&) {}, true},
        IdleAfterDoneCase{"recording", [](base::EventSink& s) { imp::emit_pill_state(s, "recording"); }, false},
        IdleAfterDoneCase{"error", [](base::EventSink& s) { imp::emit_pill_state(s, "error"); }, false},
        IdleAfterDoneCase{"demoPill", [](base::EventSink& s) { emit_demo_pill_state(s, "recording"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// These emitters take no sink. Without a stored app handle they send nothing; once the handle is
// stored they send through it.
TEST(HandleFreeEmittersTest, SendNothingBeforeTheHandleThenTheirPayloads) {
  HarnessOptions o;
  o.store_app_handle = false;
  ControllerHarness h(o);
  auto emit_all = [] {
    imp::emit_typed_armed(true);
    imp::emit_quick_entry_toggle();
    imp::emit_recording_transcript_ready(42);
  };
  emit_all();
  EXPECT_TRUE(h.sink->events().empty());

  imp::store_app_handle(h.sink);
  emit_all();
  // emit_status takes its sink explicitly and returns whether the event was delivered.
  EXPECT_TRUE(imp::emit_status(*h.sink, "Copied", true));
  const auto events = h.sink->events();
  // Four events: the three from the second emit_all plus the status. The first round left none.
  ASSERT_EQ(events.size(), 4u);
  const std::tuple<const char*, const char*, const char*> expected[] = {
      {"kobu_bar", "kobu://flowbar/typed-armed", "true"},
      {"kobu_bar", "kobu://flowbar/cloud_quick_entry_toggle", "null"},
      {"main", "kobu://hub/recording-transcript-ready", R"({"recording_id":42})"},
      {"kobu_bar", "kobu://flowbar/status", R"({"text":"Copied","ok":true})"},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].window, std::get<0>(expected[i]));
    EXPECT_EQ(events[i].event, std::get<1>(expected[i]));
    EXPECT_EQ(core::json::compact(events[i].payload), std::get<2>(expected[i]));
  }
  h.sink->set_delivering(false);
  // With delivery off, emit_status reports false.
  EXPECT_FALSE(imp::emit_status(*h.sink, "x", false));
}

}  // namespace
}  // namespace tavlo::app::hotkey::testing
