// What the engines' warm-ups must know of the dictation controller above them: a warm-up never
// competes with a dictation, and the idle sweep measures time on the controller's clock. The
// controller connects it once (start-up, or a test); until then nothing is dictating, push-to-talk
// was never used and both times read 0, which is what a fresh controller would answer too.
#pragma once

#include <cstdint>
#include <functional>

namespace tavlo::app::hotkey::imp {

struct DictationActivity {
  std::function<bool()> dictating;              // the state machine is away from Idle
  std::function<bool()> ptt_used;               // push-to-talk was pressed since start-up
  std::function<std::uint64_t()> last_idle_ms;  // when the state machine last went Idle
  std::function<std::uint64_t()> now_ms;        // milliseconds since the start instant
};

// Replaces the current runtime's connection.
void connect_dictation_activity(DictationActivity activity);

// True while the state machine is away from Idle.
bool is_dictating();
bool ptt_was_used();
std::uint64_t last_idle_ms();
// Milliseconds since the controller's start instant.
std::uint64_t activity_now_ms();

}  // namespace tavlo::app::hotkey::imp
