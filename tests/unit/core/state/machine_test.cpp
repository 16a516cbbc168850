/*
 * Feeds key, tick and session-finished events into a fresh state machine and compares the actions
 * of each step, plus the state and last settle time where a step gives them. The scenarios fix the
 * timing rules. A release under 200 ms after the press is a tap that discards its capture, and a
 * second Hold press within 350 ms of that tap starts hands-free. Presses within 500 ms after a
 * settle are ignored. Incremental passes come from 8 s and then every 4 s. The time-limit warning
 * comes at 1,140 s, and the limit stops the session at 1,200 s.
 */
#include "core/state/machine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tavlo::core::state::machine;
using A = Action;
using P = PillState;

// Hold is the default source, as most scenarios use it.
Event down(std::uint64_t t, KeySource s = KeySource::Hold) { return Key{KeyEdge::Down, s, t}; }
Event up(std::uint64_t t, KeySource s = KeySource::Hold) { return Key{KeyEdge::Up, s, t}; }
Event cancel(std::uint64_t t) { return Key{KeyEdge::Cancel, KeySource::Hold, t}; }
Event modifier(std::uint64_t t, KeySource s = KeySource::Hold) { return Key{KeyEdge::Modifier, s, t}; }
// Casts any byte to KeyEdge, so scenarios can feed raw edge values, including the ones their names
// call unknown.
Event edge(std::uint8_t raw, std::uint64_t t) { return Key{static_cast<KeyEdge>(raw), KeySource::Hold, t}; }
Event tick(std::uint64_t t) { return Tick{t}; }
// A nonzero idle_directly makes a matching notice set the pill to Idle instead of Done, as in the
// stale-notice scenario.
Event finished(SessionId id, std::uint64_t idle_directly = 0) { return SessionFinished{idle_directly, id}; }

A pill(P p) { return A::SetPill{p}; }
// The three actions, in this order, that end a live session for transcription. start is the pair
// that opens one, and its pill tells hold from hands-free.
Actions stop(SessionId id) {
  return {A::StopCaptureAndFinalize{id}, pill(P::Transcribing), A::Transcribe{id}};
}
Actions start(SessionId id, bool hands_free) {
  return {A::StartCapture{id, hands_free}, pill(hands_free ? P::ListeningHandsFree : P::ListeningHold)};
}

struct Step {
  Event event;
  Actions want;
  // Both optionals are compared only when they hold a value, so passing std::nullopt leaves the
  // state or settle time unchecked rather than asserting it empty.
  std::optional<State> state = std::nullopt;  // checked when given
  std::optional<std::uint64_t> settle = std::nullopt;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

std::string describe(const Actions& actions) {
  std::string s = "[";
  // Prints each action's variant index, so a failed comparison shows which actions came out.
  for (const auto& a : actions) s += std::to_string(a.tag()) + " ";
  return s + "]";
}

// Each scenario on a fresh machine.
void run(const std::vector<Scenario>& scenarios) {
  for (const auto& sc : scenarios) {
    // A new machine per scenario makes session ids start at 1 and carries no settle time or deaf
    // period over from the scenario before.
    StateMachine m;
    for (std::size_t i = 0; i < sc.steps.size(); ++i) {
      const Step& st = sc.steps[i];
      const Actions got = m.step(st.event);
      EXPECT_EQ(got, st.want) << sc.name << ", step " << i << ": got " << describe(got);
      if (st.state) {
        EXPECT_EQ(m.state(), *st.state) << sc.name << ", step " << i;
      }
      if (st.settle) {
        // last_settle() is optional, so this passes only when a settle was recorded at exactly
        // that time.
        EXPECT_EQ(m.last_settle(), st.settle) << sc.name << ", step " << i;
      }
    }
  }
}

// Hands-free session 2 started by a tap at 1000..1100 and a second press at 1200.
const std::vector<Step> kIntoHandsFree = {
    {down(1000), start(1, false)},
    {up(1100), {A::DiscardCapture{1}, pill(P::Idle)}},
    {down(1200), start(2, true), Recording{}},
};

// Takes the prefix by value and appends to it, so the shared kIntoHandsFree steps are copied,
// never changed.
std::vector<Step> with(std::vector<Step> prefix, const std::vector<Step>& rest) {
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  return prefix;
}

TEST(StateMachine, Scenarios) {
  const auto& into_hands_free = kIntoHandsFree;

  // Worked numbers. A tap settled by the tick at 1451 makes a press at 1950 (499 ms later) do
  // nothing, while 1951 starts session 2. In the pass schedule the first tick at or past 8 s from
  // the press fires, 8,150 for a press at 100. Each later pass waits 4 s from the tick of the
  // previous one, so 8,000 is followed by 12,000, and 30,050 is followed by 34,050.
  const std::vector<Scenario> scenarios = {
      {"release 199 ms after the press is a tap",
       {{down(1000), start(1, false), Recording{}},
        {up(1199), {A::DiscardCapture{1}, pill(P::Idle)}, AwaitingSecondTap{1199}}}},
      {"release 200 ms after the press is a hold; ids keep counting",
       {{down(1000), start(1, false)},
        {down(1100), {}},  // a repeat press while holding changes nothing
        {up(1200), stop(1), Finishing{1}},
        {finished(1), {pill(P::Done)}, Idle{}, std::nullopt},
        {down(1300), start(2, false)}}},
      {"second press 350 ms after the tap starts hands-free",
       {{down(1000), start(1, false)},
        {up(1100), {A::DiscardCapture{1}, pill(P::Idle)}},
        {tick(1450), {}, AwaitingSecondTap{1100}},
        {down(1450), start(2, true), Recording{}}}},
      {"second press 351 ms after the tap is ignored, the next tick settles",
       {{down(1000), start(1, false)},
        {up(1100), {A::DiscardCapture{1}, pill(P::Idle)}},
        {down(1451), {}, AwaitingSecondTap{1100}},
        {tick(1451), {pill(P::Idle)}, Idle{}, 1451},
        {down(1950), {}, Idle{}},  // 499 ms after the settle
        {down(1951), start(2, false), Recording{}}}},
      {"only a Hold press makes the second tap",
       {{down(1000), start(1, false)},
        {up(1100), {A::DiscardCapture{1}, pill(P::Idle)}},
        {down(1200, KeySource::HandsFree), {}},
        {down(1200, KeySource::Ignored), {}},
        {up(1200), {}},
        {edge(3, 1200), {}, AwaitingSecondTap{1100}}}},
      {"cancel while waiting for a second tap discards nothing and settles",
       {{down(1000), start(1, false)},
        {up(1100), {A::DiscardCapture{1}, pill(P::Idle)}},
        {cancel(1200), {pill(P::Cancelled), pill(P::Idle)}, Idle{}, 1200},
        {down(1699), {}},
        {down(1700), start(2, false)}}},
      {"hands-free: two presses 350 ms apart end the session at the second one's release",
       with(into_hands_free,
            {{up(1250), {}},  // releases mean nothing hands-free
             {down(5000), {}, Recording{5000}},
             {up(5050), {}},
             {down(5350), {}, Recording{5000, true}},
             {down(5360), {}, Recording{5000, true}},  // a repeat press changes nothing
             {up(5400), stop(2), Finishing{2}}})},
      {"hands-free: 351 ms apart the second press becomes the pending one",
       with(into_hands_free,
            {{down(5000), {}, Recording{5000}},
             {down(5351), {}, Recording{5351}},
             {down(5701), {}, Recording{5351, true}},
             {up(5750), stop(2), Finishing{2}}})},
      {"hands-free: the starting press is not a pending press",
       with(into_hands_free, {{down(1300), {}, Recording{1300}}})},
      {"hands-free source starts hands-free at once",
       {{down(0, KeySource::HandsFree), start(1, true)},
        {up(10, KeySource::HandsFree), {}},
        {down(20, KeySource::Ignored), {}, Recording{}},
        {down(30, KeySource::HandsFree), {}, Recording{30}},
        {down(40, KeySource::Hold), {}, Recording{30, true}},
        {up(50, KeySource::Hold), stop(1)}}},
      {"a second press of the hands-free source ends at once",
       {{down(0, KeySource::HandsFree), start(1, true)},
        {down(30, KeySource::HandsFree), {}, Recording{30}},
        {down(40, KeySource::HandsFree), stop(1), Finishing{1}}}},
      {"incremental pass schedule",
       {{down(0), start(1, false)},
        {tick(7'999), {}},
        {tick(8'000), {A::IncrementalPass{1}}},
        {tick(8'100), {}},
        {tick(11'999), {}},
        {tick(12'000), {A::IncrementalPass{1}}},
        {tick(30'050), {A::IncrementalPass{1}}},
        {tick(34'049), {}},
        {tick(34'050), {A::IncrementalPass{1}}}}},
      {"first pass at the first tick past 8 s",
       {{down(100), start(1, false)}, {tick(8'050), {}}, {tick(8'150), {A::IncrementalPass{1}}}}},
      {"the warning comes once, before the pass, and the limit stops",
       {{down(0), start(1, false)},
        {tick(1'136'000), {A::IncrementalPass{1}}},
        {tick(1'139'999), {}},
        {tick(1'140'000), {A::WarnTimeLimit{}, A::IncrementalPass{1}}},
        {tick(1'140'100), {}},
        {tick(1'144'000), {A::IncrementalPass{1}}},
        {tick(1'199'999), {A::IncrementalPass{1}}},
        {tick(1'200'000), stop(1), Finishing{1}},
        {tick(1'300'000), {}, Finishing{1}}}},
      {"warning alone when a pass is not due",
       {{down(0), start(1, false)},
        {tick(1'139'000), {A::IncrementalPass{1}}},
        {tick(1'140'000), {A::WarnTimeLimit{}}}}},
      {"a new session may warn again",
       with(into_hands_free,
            {{tick(1'141'200), {A::WarnTimeLimit{}, A::IncrementalPass{2}}},
             {cancel(1'141'300), {A::DiscardCapture{2}, pill(P::Cancelled), pill(P::Idle)}},
             {down(1'141'800), start(3, false)},
             {tick(2'281'800), {A::WarnTimeLimit{}, A::IncrementalPass{3}}}})},
      {"a stale session-finished notice changes nothing",
       {{down(0), start(1, false)},
        {up(300), stop(1)},
        {finished(2), {}, Finishing{1}},
        {down(400), {}},
        {up(500), {}},
        {tick(600), {}, Finishing{1}},
        {finished(1, 1), {pill(P::Idle)}, Idle{}},
        {finished(1), {}, Idle{}}}},
      {"cancel while finishing discards that session; its notice comes too late",
       {{down(0), start(1, false)},
        {up(300), stop(1)},
        {cancel(400), {A::DiscardCapture{1}, pill(P::Cancelled), pill(P::Idle)}, Idle{}, 400},
        {finished(1), {}, Idle{}}}},
      {"cancel while recording",
       {{down(0), start(1, false)},
        {cancel(50), {A::DiscardCapture{1}, pill(P::Cancelled), pill(P::Idle)}, Idle{}, 50}}},
      {"idle ignores releases, cancels, unknown edges and the Ignored source",
       {{up(0), {}},
        {cancel(0), {}, Idle{}, std::nullopt},
        {edge(3, 0), {}},
        {edge(200, 0), {}},
        {down(0, KeySource::Ignored), {}},
        {finished(1), {}, Idle{}}}},
      {"recording ignores releases from other sources and unknown edges",
       {{down(0), start(1, false)},
        {up(500, KeySource::HandsFree), {}},
        {up(500, KeySource::Ignored), {}},
        {edge(9, 500), {}, Recording{}}}},
      {"times before the reference count as zero elapsed",
       {{down(1000), start(1, false)},
        {tick(10), {}},
        {up(900), {A::DiscardCapture{1}, pill(P::Idle)}, AwaitingSecondTap{900}},
        {cancel(5000), {pill(P::Cancelled), pill(P::Idle)}, Idle{}, 5000},
        {down(4000), {}, Idle{}}}},
  };

  run(scenarios);
}

// A press during which another key went down: the key was a modifier, not push-to-talk.
TEST(StateMachine, ModifierPresses) {
  // A dropped held press discards its capture and returns the pill to Idle without a Cancelled
  // pill. No deaf period follows, since a press 200 ms later starts a session.
  const Actions dropped1 = {A::DiscardCapture{1}, pill(P::Idle)};
  const Actions dropped2 = {A::DiscardCapture{2}, pill(P::Idle)};
  // A Hold-source modifier edge drops the session that its held press started, including the press
  // that opened hands-free. A later hands-free press is not dropped; the edge only clears the
  // pending press (Recording{}), so presses on either side of it never pair into a stop. Modifier
  // edges from other sources, or with no held press's session, change nothing.
  run({
      {"a held press used as a modifier drops its session, with no deaf period after",
       {{down(1000), start(1, false)},
        {modifier(1500), dropped1, Idle{}, std::nullopt},
        {modifier(1550), {}, Idle{}},  // the press is already dropped
        {up(1600), {}, Idle{}},
        {down(1700), start(2, false), Recording{}}}},
      {"a quick modifier press leaves no tap waiting for a second one",
       {{down(1000), start(1, false)},
        {modifier(1020), dropped1, Idle{}},
        {up(1100), {}, Idle{}},
        {down(1300), start(2, false)},  // within 350 ms: a hold again, not hands-free
        {modifier(1320), dropped2, Idle{}},
        {up(1400), {}, Idle{}},
        {tick(2000), {}, Idle{}, std::nullopt}}},
      {"a modifier press after a clean tap drops the hands-free session it started",
       with(kIntoHandsFree,
            {{modifier(1210), dropped2, Idle{}, std::nullopt},
             {up(1300), {}, Idle{}},
             {down(1400), start(3, false)}})},
      {"hands-free: a modifier press does not pair with the next press",
       with(kIntoHandsFree,
            {{up(1250), {}},
             {down(5000), {}, Recording{5000}},
             {modifier(5010), {}, Recording{}},
             {up(5100), {}},
             {down(5200), {}, Recording{5200}},
             {up(5250), {}, Recording{5200}}})},
      {"hands-free: a modifier press does not pair with the press before it or drop the session",
       with(kIntoHandsFree,
            {{up(1250), {}},
             {down(5000), {}, Recording{5000}},
             {up(5050), {}},
             {down(5200), {}, Recording{5000, true}},
             {modifier(5210), {}, Recording{}},
             {up(5300), {}, Recording{}},
             {down(7000), {}, Recording{7000}},
             {up(7050), {}},
             {down(7300), {}, Recording{7000, true}},
             {up(7350), stop(2), Finishing{2}}})},
      {"a modifier edge changes nothing without a session of the held press",
       {{modifier(0), {}, Idle{}},
        {down(0), start(1, false)},
        {up(300), stop(1), Finishing{1}},
        {down(400), {}},
        {modifier(410), {}, Finishing{1}},
        {finished(1), {pill(P::Done)}, Idle{}},
        {down(1000), start(2, false)},
        {modifier(1010, KeySource::HandsFree), {}, Recording{}},
        {modifier(1010, KeySource::Ignored), {}, Recording{}},
        {up(1100), {A::DiscardCapture{2}, pill(P::Idle)}, AwaitingSecondTap{1100}},
        {modifier(1150), {}, AwaitingSecondTap{1100}}}},
      {"a cancelled session leaves the deaf period; a modifier edge after it changes nothing",
       {{down(0), start(1, false)},
        {cancel(50), {A::DiscardCapture{1}, pill(P::Cancelled), pill(P::Idle)}, Idle{}, 50},
        {modifier(60), {}, Idle{}, 50}}},
  });
}

TEST(StateMachine, FreshMachineIsIdleAndUnsettled) {
  StateMachine m;
  EXPECT_TRUE(m.is_idle());
  EXPECT_FALSE(m.last_settle().has_value());
  // With no settle recorded yet there is no deaf period, so a press at time 0 starts session 1.
  EXPECT_EQ(m.step(down(0)), start(1, false));  // no settle yet, so time 0 is fine
  EXPECT_FALSE(m.is_idle());
}

// Tags are the variant indexes in declaration order and describe() prints them, so reordering the
// Action alternatives changes failure output and breaks this test.
TEST(StateMachine, TagsFollowTheActionOrder) {
  EXPECT_EQ(Action(A::StartCapture{}).tag(), 0u);
  EXPECT_EQ(Action(A::StopCaptureAndFinalize{}).tag(), 1u);
  EXPECT_EQ(Action(A::DiscardCapture{}).tag(), 2u);
  EXPECT_EQ(Action(A::Transcribe{}).tag(), 3u);
  EXPECT_EQ(Action(A::SetPill{}).tag(), 4u);
  EXPECT_EQ(Action(A::WarnTimeLimit{}).tag(), 5u);
  EXPECT_EQ(Action(A::IncrementalPass{}).tag(), 6u);
}

}  // namespace
