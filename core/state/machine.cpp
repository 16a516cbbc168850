/*
 * Each event is routed by step to a key, tick or finish handler, which replaces the state variant
 * and returns actions in the order the controller must run them. Per-session facts live outside
 * the variant (start time, last pass, hands-free, warned, held press) so they survive the move
 * between states; start_session resets them all. last_settle_ is set only by cancel and by a
 * lapsed tap window, and it drives the deaf period. Session ids come from next_id_, which rises by
 * one per start.
 */
#include "core/state/machine.h"

namespace tavlo::core::state::machine {
namespace {

// Example: now 100, since 150 gives 0 instead of wrapping to nearly 2^64.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

}  // namespace

Actions StateMachine::step(const Event& event) {
  if (const auto* key = std::get_if<Key>(&event)) return on_key(*key);
  if (const auto* tick = std::get_if<Tick>(&event)) return on_tick(tick->now_ms);
  // Event has three alternatives, so anything not Key or Tick is SessionFinished.
  return on_finished(std::get<SessionFinished>(event));
}

Actions StateMachine::start_session(bool hands_free, std::uint64_t at_ms, bool by_held_press) {
  // The first session gets 1, then next_id_ moves on to 2.
  session_ = next_id_++;
  state_ = Recording{};
  held_press_started_ = by_held_press;
  started_ms_ = at_ms;
  // Starting the pass clock at the session start makes the first pass fall on the first tick at or
  // after 8,000 ms, since 8,000 already exceeds the 4,000 ms interval.
  last_pass_ms_ = at_ms;
  hands_free_ = hands_free;
  // Reset so the time-limit warning fires once per session.
  warned_ = false;
  return {Action::StartCapture{session_, hands_free},
          Action::SetPill{hands_free ? PillState::ListeningHandsFree : PillState::ListeningHold}};
}

// Setting last_settle_ opens the deaf period; the Cancelled pill is sent before Idle so both show
// in turn.
Actions StateMachine::cancel(std::optional<SessionId> discard, std::uint64_t at_ms) {
  state_ = Idle{};
  last_settle_ = at_ms;
  Actions out;
  if (discard) out.push_back(Action::DiscardCapture{*discard});
  out.push_back(Action::SetPill{PillState::Cancelled});
  out.push_back(Action::SetPill{PillState::Idle});
  return out;
}

Actions StateMachine::finish() {
  // Finishing keeps the id so on_finished can ignore a finish report for any other session.
  state_ = Finishing{session_};
  return {Action::StopCaptureAndFinalize{session_}, Action::SetPill{PillState::Transcribing},
          Action::Transcribe{session_}};
}

// Dropped quietly: a capital letter typed with the key shows no "cancelled" and leaves the key
// awake.
Actions StateMachine::on_modifier() {
  auto* rec = std::get_if<Recording>(&state_);
  if (rec == nullptr) return {};
  // The session is dropped without touching last_settle_, so there is no deaf period after a
  // modifier.
  if (held_press_started_) {
    held_press_started_ = false;
    state_ = Idle{};
    return {Action::DiscardCapture{session_}, Action::SetPill{PillState::Idle}};
  }
  if (hands_free_) {
    // The press counts as neither of two ending presses, so it also breaks the pair.
    rec->pending_tap.reset();
    rec->ending = false;
  }
  return {};
}

Actions StateMachine::on_key(const Key& key) {
  const std::uint64_t at = key.at_ms;
  if (key.edge == KeyEdge::Modifier) {
    return key.source == KeySource::Hold ? on_modifier() : Actions{};
  }
  // Other and any value beyond Modifier end here with no effect.
  if (key.edge != KeyEdge::Down && key.edge != KeyEdge::Up && key.edge != KeyEdge::Cancel) return {};
  const bool down = key.edge == KeyEdge::Down;
  const bool up = key.edge == KeyEdge::Up;
  const bool cancelling = key.edge == KeyEdge::Cancel;
  // Cleared on any Hold release, whatever the state, so a modifier reported after release cannot
  // drop the session.
  if (up && key.source == KeySource::Hold) held_press_started_ = false;

  if (std::holds_alternative<Idle>(state_)) {
    if (!down) return {};
    // Example: settled at 1,000, a press at 1,400 is 400 ms in and ignored; one at 1,500 starts a
    // session.
    if (last_settle_ && elapsed(at, *last_settle_) < kSettleMs) return {};
    if (key.source == KeySource::Hold) return start_session(false, at, true);
    if (key.source == KeySource::HandsFree) return start_session(true, at, false);
    return {};
  }

  if (auto* rec = std::get_if<Recording>(&state_)) {
    if (cancelling) return cancel(session_, at);
    if (!hands_free_) {
      if (up && key.source == KeySource::Hold) {
        // A 250 ms hold is past 199 and dictates; a 150 ms one is a tap.
        if (elapsed(at, started_ms_) > kLongestTapMs) return finish();
        // Unlike cancel, this leaves last_settle_ alone, so the second press is heard at once.
        state_ = AwaitingSecondTap{at};
        return {Action::DiscardCapture{session_}, Action::SetPill{PillState::Idle}};
      }
      return {};
    }
    if (up && key.source == KeySource::Hold && rec->ending) return finish();
    if (down && !rec->ending &&
        (key.source == KeySource::Hold || key.source == KeySource::HandsFree)) {
      // Example: pending tap at 1,000, press at 1,300 is 300 ms later and pairs; at 1,400 it would
      // become the new pending tap instead.
      if (rec->pending_tap && elapsed(at, *rec->pending_tap) <= kSecondTapWindowMs) {
        // A held key may still turn out to be a modifier: it ends the session at its release.
        if (key.source == KeySource::HandsFree) return finish();
        rec->ending = true;
        return {};
      }
      rec->pending_tap = at;
    }
    return {};
  }

  if (const auto* wait = std::get_if<AwaitingSecondTap>(&state_)) {
    if (cancelling) return cancel(std::nullopt, at);
    if (down && key.source == KeySource::Hold &&
        elapsed(at, wait->released_ms) <= kSecondTapWindowMs)
      return start_session(true, at, true);
    return {};
  }

  // Only Finishing is left, so std::get cannot fail here.
  const auto& fin = std::get<Finishing>(state_);
  if (cancelling) return cancel(fin.session, at);
  return {};
}

Actions StateMachine::on_tick(std::uint64_t now) {
  if (std::holds_alternative<Recording>(state_)) {
    const std::uint64_t running = elapsed(now, started_ms_);
    // At 1,200,000 ms the session ends whatever else is due on this tick.
    if (running >= kLimitMs) return finish();
    Actions out;
    if (running >= kWarnMs && !warned_) {
      warned_ = true;
      out.push_back(Action::WarnTimeLimit{});
    }
    // Example: a pass at 8,000 makes the next due at 12,000 or later.
    if (running >= kFirstPassMs && elapsed(now, last_pass_ms_) >= kPassIntervalMs) {
      last_pass_ms_ = now;
      out.push_back(Action::IncrementalPass{session_});
    }
    return out;
  }
  if (const auto* wait = std::get_if<AwaitingSecondTap>(&state_)) {
    // Released at 2,000: a tick at 2,350 keeps waiting; one at 2,351 goes idle and sets
    // last_settle_ to 2,351.
    if (elapsed(now, wait->released_ms) <= kSecondTapWindowMs) return {};
    state_ = Idle{};
    last_settle_ = now;
    return {Action::SetPill{PillState::Idle}};
  }
  return {};
}

Actions StateMachine::on_finished(const SessionFinished& finished) {
  const auto* fin = std::get_if<Finishing>(&state_);
  // A late report for an older session, or one arriving outside Finishing, is ignored.
  if (fin == nullptr || fin->session != finished.session) return {};
  state_ = Idle{};
  return {Action::SetPill{finished.idle_directly != 0 ? PillState::Idle : PillState::Done}};
}

}  // namespace tavlo::core::state::machine
