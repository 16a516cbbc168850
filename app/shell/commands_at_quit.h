// The commands still running when Tavlo quits. Most of them end with the quit token (a
// provider's transfer, a bulk run between two documents) and get a few seconds to answer;
// an import of a picked file is bounded work that holds the quit (app/runtime/quit_holds.h)
// and is finished instead of cut, but only when one was under way as those seconds ran out:
// any other command left running then is cut, so that a running recording's seal keeps its
// time. Once the imports have ended, the commands get only a moment (kAnswerAfterImports) for
// the imports' answers: what else still runs then is cut as well.
#pragma once

#include <chrono>

#include "app/bridge/executor.h"

namespace tavlo::app::shell {

struct CommandsQuitLimits {
  // For the running commands to end and answer, from the call.
  std::chrono::milliseconds commands;
  // For an import under way to finish and answer, from the quit's beginning.
  std::chrono::milliseconds held_work;
};

inline constexpr std::chrono::milliseconds kAnswerAfterImports{1'000};

enum class CommandsAtQuit {
  Ended,                // every command ended within its time
  EndedAfterImports,    // the imports under way were finished, and then every command ended
  Cut,                  // some were still running; no import held the quit
  CutAfterImports,      // an import held the quit, but something still ran at the end
};

// Stops `pool` within the limits and says in the log what happened.
CommandsAtQuit end_commands_at_quit(bridge::TaskPool& pool, std::chrono::steady_clock::time_point quit_began,
                                    const CommandsQuitLimits& limits);

}  // namespace tavlo::app::shell
