// What the push-to-talk key means. A pure value stepped by the dictation controller, one event
// at a time, each stamped with its own time; it answers with the actions to carry out. It
// reads no clock, so every time difference it takes saturates at zero (a late-stamped event
// never underflows into a huge elapsed time).
//
// A press held 200 ms or more dictates until release. A shorter tap followed within 350 ms by
// a second press starts a hands-free session, ended by two presses 350 ms apart or less.
// Sessions stop after 20 minutes, with a warning at 19; incremental passes run from 8 s in,
// at most every 4 s. After a tap window lapses or a cancel, the key is deaf for 500 ms.
//
// A press during which another key went down was the key used as a modifier (a capital letter
// typed with Shift, a shortcut with Control): the session it started is dropped without a trace
// and without the deaf period, it leaves no tap waiting for a second one, and it counts as
// neither of the two presses that end a hands-free session. Since that is known only once the
// other key arrives, the second of those two presses ends the session at its release.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavlo::core::state::machine {

using SessionId = std::uint64_t;

// Values above the named ones can arrive over the wire; they are ignored like Other.
// Modifier: the Hold press now down has turned out to be a modifier (another key went down).
enum class KeyEdge : std::uint8_t { Down = 0, Up = 1, Cancel = 2, Other = 3, Modifier = 4 };
enum class KeySource : std::uint8_t { Hold = 0, HandsFree = 1, Ignored = 2 };

// 1 and 2 are the listening pills of hold and hands-free mode.
enum class PillState : std::uint8_t {
  Idle = 0,
  ListeningHold = 1,
  ListeningHandsFree = 2,
  Transcribing = 3,
  Done = 4,
  Cancelled = 5,
};

struct Idle {
  bool operator==(const Idle&) const = default;
};
// `pending_tap` (hands-free only): the last press not yet paired with a second one.
// `ending` (hands-free only): the Hold press now down is that second one; its release ends the
// session unless it turns out to be a modifier first.
struct Recording {
  std::optional<std::uint64_t> pending_tap;
  bool ending = false;
  bool operator==(const Recording&) const = default;
};
// A tap just ended; its audio is gone, and a second press may still start hands-free mode.
struct AwaitingSecondTap {
  std::uint64_t released_ms = 0;
  bool operator==(const AwaitingSecondTap&) const = default;
};
// The capture has stopped; the controller is finalising `session`.
struct Finishing {
  SessionId session = 0;
  bool operator==(const Finishing&) const = default;
};
using State = std::variant<Idle, Recording, AwaitingSecondTap, Finishing>;

struct Key {
  KeyEdge edge = KeyEdge::Other;
  KeySource source = KeySource::Ignored;
  std::uint64_t at_ms = 0;
};
// `idle_directly` is 1 when finalisation ended without transcribing (model not ready).
struct SessionFinished {
  std::uint64_t idle_directly = 0;
  SessionId session = 0;
};
struct Tick {
  std::uint64_t now_ms = 0;
};
using Event = std::variant<Key, SessionFinished, Tick>;

// One thing for the controller to do. The variant index is the action's tag number.
struct Action {
  struct StartCapture {
    SessionId session = 0;
    bool hands_free = false;
    bool operator==(const StartCapture&) const = default;
  };
  struct StopCaptureAndFinalize {
    SessionId session = 0;
    bool operator==(const StopCaptureAndFinalize&) const = default;
  };
  struct DiscardCapture {
    SessionId session = 0;
    bool operator==(const DiscardCapture&) const = default;
  };
  // Always follows StopCaptureAndFinalize of the same session; needs no work of its own.
  struct Transcribe {
    SessionId session = 0;
    bool operator==(const Transcribe&) const = default;
  };
  struct SetPill {
    PillState pill = PillState::Idle;
    bool operator==(const SetPill&) const = default;
  };
  struct WarnTimeLimit {
    bool operator==(const WarnTimeLimit&) const = default;
  };
  struct IncrementalPass {
    SessionId session = 0;
    bool operator==(const IncrementalPass&) const = default;
  };
  using Variant = std::variant<StartCapture, StopCaptureAndFinalize, DiscardCapture, Transcribe,
                               SetPill, WarnTimeLimit, IncrementalPass>;

  template <class A, class = std::enable_if_t<std::is_constructible_v<Variant, A&&> &&
                                              !std::is_same_v<std::decay_t<A>, Action>>>
  Action(A&& a) : value(std::forward<A>(a)) {}

  std::size_t tag() const { return value.index(); }
  bool operator==(const Action&) const = default;

  Variant value;
};

using Actions = std::vector<Action>;

class StateMachine {
 public:
  static constexpr std::uint64_t kSettleMs = 500;
  static constexpr std::uint64_t kLongestTapMs = 199;
  static constexpr std::uint64_t kSecondTapWindowMs = 350;
  static constexpr std::uint64_t kFirstPassMs = 8'000;
  static constexpr std::uint64_t kPassIntervalMs = 4'000;
  static constexpr std::uint64_t kWarnMs = 1'140'000;
  static constexpr std::uint64_t kLimitMs = 1'200'000;

  // Idle, nothing settled, the first session will be 1.
  StateMachine() = default;

  Actions step(const Event& event);

  const State& state() const { return state_; }
  bool is_idle() const { return std::holds_alternative<Idle>(state_); }
  // The current or last session; meaningless before the first one.
  SessionId session() const { return session_; }
  std::optional<std::uint64_t> last_settle() const { return last_settle_; }
  bool hands_free() const { return hands_free_; }

 private:
  Actions on_key(const Key& key);
  Actions on_tick(std::uint64_t now_ms);
  Actions on_finished(const SessionFinished& finished);

  Actions start_session(bool hands_free, std::uint64_t at_ms, bool by_held_press);
  Actions cancel(std::optional<SessionId> discard, std::uint64_t at_ms);
  Actions finish();
  Actions on_modifier();

  std::optional<std::uint64_t> last_settle_;
  State state_ = Idle{};
  SessionId session_ = 0;
  std::uint64_t started_ms_ = 0;
  std::uint64_t last_pass_ms_ = 0;
  bool hands_free_ = false;
  bool warned_ = false;
  // The Hold press now down started the current session.
  bool held_press_started_ = false;
  SessionId next_id_ = 1;
};

}  // namespace tavlo::core::state::machine
